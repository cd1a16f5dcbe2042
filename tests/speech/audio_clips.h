#pragma once

// Test audio for the recogniser, cut from the generated speech fixture or made of silence.

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/temp_dir.h"

inline constexpr int kClipRate = 16000;

// All samples of a 16-bit WAV file.
inline std::vector<int16_t> wavSamples(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(in, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(in);
  return samples;
}

// Writes `samples` as a WAV file of the given rate and channel count, 16-bit.
inline void writeWav(const std::filesystem::path& file, const std::vector<int16_t>& samples,
                     int rate = kClipRate, int channels = 1) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  sf_write_short(out, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(out);
}

// The first `seconds` of the Japanese speech fixture.
inline std::vector<int16_t> speech(double seconds) {
  std::vector<int16_t> all = wavSamples(fixturePath("speech_ja.wav"));
  all.resize(std::min(all.size(), static_cast<size_t>(seconds * kClipRate)));
  return all;
}

inline std::vector<int16_t> silence(double seconds) {
  return std::vector<int16_t>(static_cast<size_t>(seconds * kClipRate), 0);
}

inline std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
