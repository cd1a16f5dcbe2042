// ffprobe's listing of a file's streams, on any bytes: ffprobe prints what the file says, and
// titles, languages and numbers come from whoever made the file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "audio/media_streams.h"
#include "fuzz_check.h"

using namespace sorafumi::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const MediaStreams streams =
      readStreams(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(!std::isnan(streams.duration) && streams.duration >= 0);
  if (!streams.audio.empty()) {
    const AudioTrack& played = playedTrack(streams.audio);
    FUZZ_CHECK(&played >= &streams.audio.front() && &played <= &streams.audio.back());
  }
  return 0;
}
