#include "audio/media_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::audio;

namespace sorafumi::audio {

// Found by the argument's namespace, as vectors of tracks compare them.
bool operator==(const AudioTrack& a, const AudioTrack& b) {
  return a.index == b.index && a.channels == b.channels && a.markedDefault == b.markedDefault &&
         a.title == b.title && a.language == b.language;
}

}  // namespace sorafumi::audio

// What ffprobe's flat listing says, as the file's maker wrote it: escaped titles, tags in any
// letter case, an undefined language, a cover picture; numbers that are no int are no number.
TEST(ReadStreams, TracksPictureAndDuration) {
  const struct {
    const char* name;
    std::string flat;
    std::vector<AudioTrack> audio;
    bool picture;
    double duration;
  } cases[] = {
      {"a video with two tracks",
       "streams.stream.0.index=0\nstreams.stream.0.codec_type=\"video\"\n"
       "streams.stream.0.disposition.attached_pic=0\n"
       "streams.stream.1.index=1\nstreams.stream.1.codec_type=\"audio\"\n"
       "streams.stream.1.channels=2\nstreams.stream.1.disposition.default=0\n"
       "streams.stream.1.tags.title=\"解説 \\\"副\\\"\\n二行\"\n"
       "streams.stream.1.tags.language=\"jpn\"\n"
       "streams.stream.2.index=2\nstreams.stream.2.codec_type=\"audio\"\n"
       "streams.stream.2.channels=6\nstreams.stream.2.disposition.default=1\n"
       "streams.stream.2.tags.LANGUAGE=\"und\"\nformat.duration=\"3723.450000\"\n",
       {{1, 2, false, "解説 \"副\"\n二行", "jpn"}, {2, 6, true, "", ""}},
       true,
       3723.45},
      {"a cover picture is no video",
       "streams.stream.0.index=0\nstreams.stream.0.codec_type=\"video\"\n"
       "streams.stream.0.disposition.attached_pic=1\n",
       {},
       false,
       0},
      {"numbers beyond an int, a negative duration",
       "streams.stream.0.index=99999999999\nstreams.stream.0.codec_type=\"audio\"\n"
       "streams.stream.0.channels=-99999999999\nformat.duration=\"-5\"\n",
       {{0, 0, false, "", ""}},
       false,
       0},
      {"lines it does not know",
       "garbage\n=\nstreams.stream.x\nformat.duration=N/A\n",
       {},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MediaStreams streams = readStreams(c.flat);
    EXPECT_EQ(streams.audio, c.audio);
    EXPECT_EQ(streams.picture, c.picture);
    EXPECT_DOUBLE_EQ(streams.duration, c.duration);
  }
}
