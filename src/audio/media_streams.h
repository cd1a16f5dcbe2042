#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::audio {

// One audio stream of a media file, as ffprobe reports it.
struct AudioTrack {
  int index = 0;     // the stream's index in the file, as ffmpeg's "0:<index>" names it
  int channels = 0;  // 0 when the file does not say
  bool markedDefault = false;
  std::string title;     // empty when the file gives none
  std::string language;  // the file's language code (ISO 639); empty when none or undefined
};

// What the conversion needs to know of a media file before it converts it.
struct MediaStreams {
  std::vector<AudioTrack> audio;  // in the file's order
  bool picture = false;           // a video stream that is more than a cover picture
  double duration = 0;            // the container's duration in seconds; 0 when unknown
};

// What ffprobe's flat listing (-of flat) of a file's streams and format says: its audio
// streams, whether a picture that is more than a cover goes with them, and the container's
// duration (0 when missing or negative). Lines it does not know are passed over. Pure.
MediaStreams readStreams(std::string_view flat);

// The streams of `input`, as ffprobe installed beside the converter `ffmpeg` reads them;
// nothing when there is no ffprobe there or it cannot read the file. Throws Failure when
// ffprobe has not finished within a minute, which no reading of headers takes (it is then
// stopped). Prints nothing.
std::optional<MediaStreams> probeStreams(const std::filesystem::path& input,
                                         const std::string& ffmpeg);

// The track a player plays of `tracks` (not empty): the first one marked default, else the
// first.
const AudioTrack& playedTrack(const std::vector<AudioTrack>& tracks);

}  // namespace sorafumi::audio
