#include "speech/chunk_samples.h"

#include <sndfile.h>

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int kRate = 16000;

struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

std::vector<float> readChunkSamples(const std::filesystem::path& chunk) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(chunk.c_str(), SFM_READ, &info));
  if (!file) {
    throw std::runtime_error(chunk.string() + " を音声として開けません（" + sf_strerror(nullptr) +
                             "）");
  }
  if (info.samplerate != kRate || info.channels != 1) {
    throw std::runtime_error(chunk.string() + " は 16 kHz モノラルの音声ではありません");
  }
  // The engine counts samples in an int.
  if (info.frames > INT_MAX) throw std::runtime_error(chunk.string() + " は長すぎます");
  std::vector<float> samples(static_cast<size_t>(info.frames));
  const sf_count_t read = sf_readf_float(file.get(), samples.data(), info.frames);
  if (read != info.frames) {
    throw std::runtime_error(chunk.string() + " を読めません（" + sf_strerror(file.get()) + "）");
  }
  return samples;
}
