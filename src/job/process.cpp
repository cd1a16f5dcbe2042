#include "job/process.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "audio/sound_file.h"
#include "audio/to_wav.h"
#include "common/failure.h"
#include "common/hms.h"
#include "common/say.h"
#include "common/step.h"
#include "job/chunk_status.h"
#include "job/save_transcript.h"
#include "job/work_folder.h"

namespace sorafumi::job {

namespace {

std::filesystem::path chunkFile(const std::filesystem::path& work, int64_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "c%03" PRId64 ".wav", number);
  return work / name;
}

}  // namespace

void process(const std::filesystem::path& input, const std::filesystem::path& outDir,
             const std::optional<std::string>& link, const Recogniser& recognise,
             const Settings& settings) {
  const auto started = std::chrono::steady_clock::now();
  const util::TemporaryFolder work = makeWorkFolder(settings.tempDir);

  say("▶ " + input.filename().string() + "：音声を読み込んでいます");
  const std::filesystem::path wav = audio::toWav(input, work.path(), settings.ffmpeg);

  audio::SoundFile sound = audio::SoundFile::openForReading(wav);
  const double sampleRate = sound.sampleRate();
  const int64_t total = sound.frames();
  const int64_t framesPerChunk = static_cast<int64_t>(sampleRate * step);
  // A chunk's length must fit 32 bits; the normalised 16 kHz audio gives 9,600,000.
  if (framesPerChunk < 1 || framesPerChunk > std::numeric_limits<uint32_t>::max())
    throw std::runtime_error(wav.string() + ": unsupported sample rate");
  const int64_t chunkCount = total > 0 ? (total + framesPerChunk - 1) / framesPerChunk : 0;
  const double duration = static_cast<double>(total) / sampleRate;
  say("  長さ " + hms(duration) + "（" + std::to_string(chunkCount) + "個に分けて文字にします）");

  std::vector<std::string> lines;
  for (int64_t start = 0, number = 1; start < total; start += framesPerChunk, ++number) {
    const int64_t length = std::min(total - start, framesPerChunk);
    const double offset = static_cast<double>(start) / sampleRate;
    const std::filesystem::path chunk = chunkFile(work.path(), number);
    {
      // Only this chunk's samples are held, and only until its file is written.
      std::vector<int16_t> samples;
      try {
        samples.resize(static_cast<size_t>(length) * static_cast<size_t>(sound.channels()));
      } catch (const std::bad_alloc&) {
        throw Failure("メモリが足りません");
      }
      sound.seek(start);
      const int64_t got = sound.read(samples);
      samples.resize(static_cast<size_t>(got) * static_cast<size_t>(sound.channels()));
      audio::SoundFile out = audio::SoundFile::createLike(chunk, sound);
      out.write(samples);
      out.close();
    }

    std::vector<std::string> chunkLines;
    try {
      ChunkStatus status(number, chunkCount, started);
      chunkLines = recognise(chunk, offset, status.progress());
    } catch (const std::exception& error) {
      throw Failure(hms(offset) + " からの部分で失敗しました：" + error.what());
    }
    lines.insert(lines.end(), std::make_move_iterator(chunkLines.begin()),
                 std::make_move_iterator(chunkLines.end()));

    std::error_code ignored;
    std::filesystem::remove(chunk, ignored);
    say("  " + std::to_string(number) + "/" + std::to_string(chunkCount) + " 済み（" +
        hms(std::min(offset + step, duration)) + " まで）");
  }

  saveTranscript(input, outDir, link, duration, lines, started);
}

}  // namespace sorafumi::job
