#include "audio/media_streams.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string_view>

#include "common/failure.h"
#include "proc/child_process.h"
#include "util/text.h"
#include "util/whole_number.h"

namespace fs = std::filesystem;

namespace sorafumi::audio {

namespace {

// A value of ffprobe's flat output: a number as it is, a text between quotes with the
// writer's backslash escapes undone (\n and \r stand for themselves, any other escaped
// character is that character).
std::string flatValue(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    const char escaped = value[++i];
    text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
  }
  return text;
}

// A whole number as ffprobe writes it; 0 where there is none or it lies beyond an int.
int number(const std::string& text) {
  return util::leadingWholeNumber<int>(text).value_or(0);
}

// One stream's fields, by their names below "streams.stream.<n>." (tag names in lower case).
using Fields = std::map<std::string, std::string>;

void addStream(MediaStreams& streams, const Fields& fields) {
  const auto field = [&](const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
  };
  if (field("codec_type") == "video" && field("disposition.attached_pic") != "1") {
    streams.picture = true;
  } else if (field("codec_type") == "audio") {
    const std::string language = field("tags.language");
    streams.audio.push_back({number(field("index")), number(field("channels")),
                             field("disposition.default") == "1", field("tags.title"),
                             language == "und" ? "" : language});
  }
}

}  // namespace

MediaStreams readStreams(std::string_view flat) {
  constexpr std::string_view streamPrefix = "streams.stream.";
  std::map<int, Fields> byStream;
  MediaStreams streams;
  for (const std::string& line : util::nonEmptyLines(flat)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string_view key = std::string_view(line).substr(0, equals);
    const std::string value = flatValue(std::string_view(line).substr(equals + 1));
    if (key == "format.duration") {
      streams.duration = std::max(0.0, std::strtod(value.c_str(), nullptr));
    } else if (key.starts_with(streamPrefix)) {
      const std::string_view rest = key.substr(streamPrefix.size());
      const size_t dot = rest.find('.');
      if (dot == std::string_view::npos) continue;
      byStream[number(std::string(rest.substr(0, dot)))][util::asciiLower(rest.substr(dot + 1))] =
          value;
    }
  }
  for (const auto& [n, fields] : byStream) addStream(streams, fields);
  return streams;
}

// ffprobe reads only the headers, in well under a second for any real file, even one on a
// network disk; a minute means it hangs (as it does under a small address-space limit).
constexpr std::chrono::seconds kProbeLimit{60};

std::optional<MediaStreams> probeStreams(const fs::path& input, const std::string& ffmpeg) {
  const fs::path probe = fs::path(ffmpeg).parent_path() / "ffprobe";
  std::error_code ignored;
  if (!fs::exists(probe, ignored)) return std::nullopt;
  const proc::Result read = proc::capture(
      probe.string(),
      {"-v", "error", "-show_entries",
       "format=duration:stream=index,codec_type,channels:stream_disposition=default,attached_pic:"
       "stream_tags=title,language",
       "-of", "flat", "file:" + fs::absolute(input).string()},
      {kProbeLimit, nullptr});
  if (read.overdue) {
    throw Failure(
        "音声を取り出せませんでした（ffprobe がファイルの中身を " +
        std::to_string(kProbeLimit.count()) +
        " 秒たっても調べ終えないため、止めました。メモリの上限（ulimit -v）が小さすぎるか、"
        "ファイルの置き場所が応答していないのかもしれません。ファイルが壊れているとは限"
        "りません）");
  }
  if (!read.ok) return std::nullopt;
  return readStreams(read.out);
}

const AudioTrack& playedTrack(const std::vector<AudioTrack>& tracks) {
  const auto marked = std::find_if(tracks.begin(), tracks.end(),
                                   [](const AudioTrack& track) { return track.markedDefault; });
  return marked != tracks.end() ? *marked : tracks.front();
}

}  // namespace sorafumi::audio
