#include "audio/to_wav.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "audio/readable_input.h"
#include "audio/sound_file.h"
#include "common/failure.h"
#include "proc/child_process.h"
#include "util/find_program.h"
#include "util/text.h"

namespace sorafumi::audio {

namespace {

#if defined(__APPLE__)
constexpr const char* kInstallConverter =
    "ffmpeg を入れてから、もう一度実行してください（Homebrew なら brew install ffmpeg）";
#else
constexpr const char* kInstallConverter =
    "ffmpeg を入れてから、もう一度実行してください（Debian や Ubuntu なら sudo apt install "
    "ffmpeg）";
#endif

// ffmpeg reads any name as a URL or an option when it can: "-x.mp4" would be an option,
// "pipe:1" or "http:x.mp4" a protocol. An absolute path behind "file:" is always the local file.
std::string asLocalFile(const std::filesystem::path& path) {
  return "file:" + std::filesystem::absolute(path).string();
}

// Both ffmpeg runs, built in this one place. Common to both: never prompt and never read the
// terminal (the tool's standard input is inherited), overwrite, no banner and no progress, and
// only errors on standard error, since that text may reach the user. Video, subtitles and data
// are left out and only the first audio stream is taken; a file without audio fails.
std::vector<std::string> ffmpegArgs(const std::filesystem::path& source,
                                    const std::filesystem::path& destination,
                                    const std::vector<std::string>& output) {
  std::vector<std::string> args = {
      "-nostdin", "-hide_banner",      "-nostats", "-loglevel", "error", "-y",
      "-i",       asLocalFile(source), "-map",     "0:a:0",     "-vn",   "-sn",
      "-dn",      "-map_metadata",     "-1"};
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(asLocalFile(destination));
  return args;
}

// The WAVE form the rest of the program reads. RF64 only past 4 GiB (some 37 hours), where a
// plain WAVE header cannot hold the length.
std::vector<std::string> convertArgs(const std::filesystem::path& source,
                                     const std::filesystem::path& destination) {
  return ffmpegArgs(source, destination,
                    {"-ar", std::to_string(kSampleRate), "-ac", "1", "-c:a", "pcm_s16le", "-rf64",
                     "auto", "-f", "wav"});
}

// The intermediate: the audio as AAC in an M4A file.
std::vector<std::string> exportArgs(const std::filesystem::path& source,
                                    const std::filesystem::path& destination) {
  return ffmpegArgs(source, destination, {"-c:a", "aac", "-f", "ipod"});
}

bool fileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

// Whether ffprobe, installed beside `ffmpeg`, reads `input` and finds no audio stream in it.
// False whenever it cannot tell: without the probe, or for a file it cannot read either.
bool readableWithoutSound(const std::filesystem::path& input, const std::string& ffmpeg) {
  const std::filesystem::path probe = std::filesystem::path(ffmpeg).parent_path() / "ffprobe";
  if (!fileExists(probe)) return false;
  const proc::Result streams =
      proc::capture(probe.string(), {"-v", "error", "-select_streams", "a", "-show_entries",
                                     "stream=index", "-of", "csv=p=0", asLocalFile(input)});
  return streams.ok && util::trimWhitespaceAndNewlines(streams.out).empty();
}

bool mentions(const std::string& text, int error) {
  return text.find(std::generic_category().message(error)) != std::string::npos;
}

// Whether the folder `work` lies on has next to no room left.
bool nearlyFull(const std::filesystem::path& work) {
  struct statvfs disk {};
  return ::statvfs(work.c_str(), &disk) == 0 &&
         static_cast<uintmax_t>(disk.f_bavail) * disk.f_frsize < (1u << 20);
}

// Throws the Failure for a conversion into `work` that failed for lack of room rather than
// because of the input: a full disk or a file-size limit (ulimit -f), which would otherwise
// send the user to re-export a good file.
void requireRoom(const proc::Result& result, const std::filesystem::path& work) {
  const std::string prefix = "音声を取り出せませんでした（";
  if (result.signal == SIGXFSZ || mentions(result.err, EFBIG)) {
    throw Failure(prefix +
                  "ファイルの大きさの上限（ulimit -f）に達しました。上限を上げてから、もう一度実行"
                  "してください）");
  }
  if (mentions(result.err, ENOSPC) || mentions(result.err, EDQUOT) || nearlyFull(work)) {
    throw Failure(prefix + "作業用の一時フォルダ " + work.parent_path().string() +
                  " に空きがありません。空きを作るか、TMPDIR で別の場所を指定してください）");
  }
}

// A converter that did not start at all says nothing about the input: without this, the user
// would be sent to export a good recording again.
void requireConverter(const proc::Result& result) {
  if (result.started) return;
  throw Failure("音声を変換する ffmpeg を起動できませんでした（" + result.err + "）。" +
                kInstallConverter);
}

}  // namespace

std::string converterPath(std::string_view searchPath) {
  return util::findProgram("ffmpeg", searchPath, "/usr/bin/ffmpeg");
}

std::filesystem::path toWav(const std::filesystem::path& input, const std::filesystem::path& work,
                            const std::string& ffmpeg) {
  requireReadable(input);
  const std::filesystem::path target = work / "audio16k.wav";
  const proc::Result direct = proc::run(ffmpeg, convertArgs(input, target));
  if (direct.ok && fileExists(target)) return target;
  requireConverter(direct);
  requireRoom(direct, work);

  const std::filesystem::path intermediate = work / "audio.m4a";
  const proc::Result exported = proc::run(ffmpeg, exportArgs(input, intermediate));
  if (!exported.ok || !fileExists(intermediate)) {
    requireRoom(exported, work);
    if (readableWithoutSound(input, ffmpeg))
      throw Failure("音声が入っていないファイルです（映像だけの動画などは文字にできません）");
    throw Failure(
        "音声を取り出せませんでした（この形式は読めないようです。m4a や mp4 "
        "で書き出し直してください）");
  }
  const proc::Result second = proc::run(ffmpeg, convertArgs(intermediate, target));
  if (!second.ok) {
    requireRoom(second, work);
    throw Failure("音声の変換に失敗しました：" + second.err);
  }
  return target;
}

}  // namespace sorafumi::audio
