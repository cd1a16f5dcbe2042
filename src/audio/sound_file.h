#pragma once

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace sorafumi::audio {

// The sample rate of the normalised audio that the whole program works on, and of the
// recogniser's input.
inline constexpr int kSampleRate = 16000;

// An open sound file (libsndfile), closed by its owner on every way out. Samples are handled
// as 16-bit integers, the encoding of the normalised audio, so a chunk copied through a buffer
// keeps every sample exactly. Errors are std::runtime_error naming the file and libsndfile's
// reason.
class SoundFile {
 public:
  static SoundFile openForReading(const std::filesystem::path& file);
  // A new WAV file at `file` with the sample encoding, rate and channel count of `like`.
  static SoundFile createLike(const std::filesystem::path& file, const SoundFile& like);

  SoundFile(SoundFile&& other) noexcept;
  SoundFile& operator=(SoundFile&& other) noexcept;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile();  // closes, ignoring errors; call close() where a failure matters

  int64_t frames() const { return info_.frames; }
  int sampleRate() const { return info_.samplerate; }
  int channels() const { return info_.channels; }

  // The frame at which the next read begins.
  void seek(int64_t frame);
  // Reads up to buffer.size() / channels() frames; returns how many frames were read.
  int64_t read(std::span<int16_t> buffer);
  // Appends whole frames (samples.size() / channels() of them).
  void write(std::span<const int16_t> samples);
  // Completes the file, header included.
  void close();

 private:
  SoundFile(SNDFILE* handle, SF_INFO info, std::filesystem::path file);
  [[noreturn]] void fail() const;

  SNDFILE* handle_ = nullptr;
  SF_INFO info_{};
  std::filesystem::path file_;
};

}  // namespace sorafumi::audio
