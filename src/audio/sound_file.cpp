#include "audio/sound_file.h"

#include <climits>
#include <stdexcept>
#include <string>
#include <utility>

namespace sorafumi::audio {

namespace {

[[noreturn]] void failOpen(const std::filesystem::path& file) {
  // Without a handle libsndfile keeps the reason of the last failed open.
  throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
}

}  // namespace

SoundFile::SoundFile(SNDFILE* handle, SF_INFO info, std::filesystem::path file)
    : handle_(handle), info_(info), file_(std::move(file)) {}

SoundFile SoundFile::openForReading(const std::filesystem::path& file) {
  SF_INFO info{};
  SNDFILE* handle = sf_open(file.c_str(), SFM_READ, &info);
  if (!handle) failOpen(file);
  return SoundFile(handle, info, file);
}

SoundFile SoundFile::createLike(const std::filesystem::path& file, const SoundFile& like) {
  SF_INFO info{};
  info.samplerate = like.info_.samplerate;
  info.channels = like.info_.channels;
  // Plain WAV whatever the source's container (a very long source may be RF64): a chunk is
  // small, and the encoding and byte order are what must stay the same.
  info.format = SF_FORMAT_WAV | (like.info_.format & (SF_FORMAT_SUBMASK | SF_FORMAT_ENDMASK));
  SNDFILE* handle = sf_open(file.c_str(), SFM_WRITE, &info);
  if (!handle) failOpen(file);
  return SoundFile(handle, info, file);
}

SoundFile::SoundFile(SoundFile&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      info_(other.info_),
      file_(std::move(other.file_)) {}

SoundFile& SoundFile::operator=(SoundFile&& other) noexcept {
  if (this != &other) {
    if (handle_) sf_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    info_ = other.info_;
    file_ = std::move(other.file_);
  }
  return *this;
}

SoundFile::~SoundFile() {
  if (handle_) sf_close(handle_);
}

void SoundFile::fail() const {
  throw std::runtime_error(file_.string() + ": " + sf_strerror(handle_));
}

void SoundFile::seek(int64_t frame) {
  if (sf_seek(handle_, frame, SEEK_SET) < 0) fail();
}

int64_t SoundFile::read(std::span<int16_t> buffer) {
  const sf_count_t wanted = static_cast<sf_count_t>(buffer.size()) / info_.channels;
  const sf_count_t got = sf_readf_short(handle_, buffer.data(), wanted);
  if (got < wanted && sf_error(handle_) != SF_ERR_NO_ERROR) fail();
  return got;
}

void SoundFile::write(std::span<const int16_t> samples) {
  const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / info_.channels;
  if (sf_writef_short(handle_, samples.data(), frames) != frames) fail();
}

void SoundFile::close() {
  SNDFILE* handle = std::exchange(handle_, nullptr);
  if (!handle) return;
  if (const int error = sf_close(handle))
    throw std::runtime_error(file_.string() + ": " + sf_error_number(error));
}

}  // namespace sorafumi::audio
