#include "support/wav.h"

#include <sndfile.h>

#include <algorithm>
#include <stdexcept>

#include "support/temp_dir.h"

WavFile readWav(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  WavFile wav;
  wav.rate = info.samplerate;
  wav.channels = info.channels;
  wav.format = info.format;
  wav.frames = info.frames;
  wav.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_short(in, wav.samples.data(), info.frames);
  sf_close(in);
  return wav;
}

std::vector<int16_t> wavSamples(const std::filesystem::path& file) {
  return readWav(file).samples;
}

void writeWav(const std::filesystem::path& file, const std::vector<int16_t>& samples, int rate,
              int channels) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool whole = sf_write_short(out, samples.data(), count) == count;
  sf_close(out);
  if (!whole) throw std::runtime_error("cannot write " + file.string());
}

std::vector<int16_t> speech(double seconds) {
  std::vector<int16_t> all = wavSamples(fixturePath("speech_ja.wav"));
  all.resize(std::min(all.size(), static_cast<size_t>(seconds * kClipRate)));
  return all;
}

std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * kClipRate), 0);
}

std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
