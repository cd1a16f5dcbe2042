#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

// WAV files for tests, read and written with libsndfile, 16-bit samples.

inline constexpr int kClipRate = 16000;

struct WavFile {
  int rate = 0;
  int channels = 0;
  int format = 0;  // libsndfile's format word
  int64_t frames = 0;
  std::vector<int16_t> samples;  // interleaved
};

// The whole of a WAV file; throws when it cannot be read.
WavFile readWav(const std::filesystem::path& file);
// All samples of a WAV file.
std::vector<int16_t> wavSamples(const std::filesystem::path& file);

// Writes `samples` as a 16-bit WAV file of the given rate and channel count.
void writeWav(const std::filesystem::path& file, const std::vector<int16_t>& samples,
              int rate = kClipRate, int channels = 1);

// The first `seconds` of the generated Japanese speech fixture, 16 kHz mono.
std::vector<int16_t> speech(double seconds);
std::vector<int16_t> silence(double seconds);
std::vector<int16_t> operator+(std::vector<int16_t> a, const std::vector<int16_t>& b);
