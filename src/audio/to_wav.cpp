#include "audio/to_wav.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "audio/media_streams.h"
#include "audio/sample_rate.h"
#include "common/failure.h"
#include "common/hms.h"
#include "proc/child_process.h"
#include "util/find_program.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::audio {

namespace {

#if defined(__APPLE__)
constexpr const char* kInstallConverter =
    "ffmpeg を入れてから、もう一度実行してください（Homebrew なら brew install ffmpeg）";
#else
constexpr const char* kInstallConverter =
    "ffmpeg を入れてから、もう一度実行してください（Debian や Ubuntu なら sudo apt install "
    "ffmpeg）";
#endif

constexpr const char* kCannotTake = "音声を取り出せませんでした（";

// The recording's own clock: ffmpeg's resampler places the samples by their timestamps,
// filling with silence where the sound begins after the file does (first_pts=0) or where the
// timestamps leave a gap, and dropping what they say overlaps. Differences up to 0.2 s are left
// alone, at the start as later on: decoders' own delays give ordinary files up to 0.13 s at the
// start (WMA at 8 and 32 kHz), which must not move their samples, and 0.2 s is far below the
// whole seconds a line's time shows. Ordinary files thus come out sample for sample as without
// the filter.
//
// The silence filled in all is bounded, lest a file whose timestamps jump by a day become a day
// of audio: before each frame, the silence so far (its time less the sound passed before it,
// counted in ld(1)) may reach ten minutes (sound that starts late in a video, a recorder that
// lost its input for a while), or the length of the sound before it where that is more (a long
// recording that dropped packets now and then). The longest single jump is kept in ld(2), the
// silence before the last frame in ld(3). The first frame past the bound prints the silence it
// would have made in all, then the longest jump, as the only bare numbers on standard error
// (print at the error level, so that they show under -loglevel error), and neither it nor any
// later frame reaches the resampler, so that nothing more is written; the caller fails the
// input. Frames are selected unchanged, so the filter costs ordinary files nothing. (asetpts
// would see the same numbers, but ffmpeg 5.1 also evaluates it once at the end with a time in
// another time base.)
constexpr const char* kOnTheRecordingsClock =
    "aselect='if(ld(0),0,if(gt(t-ld(1)/sample_rate,max(600,ld(1)/sample_rate)),"
    "0*st(0,print(t-ld(1)/sample_rate,16))+0*print(max(ld(2),t-ld(1)/sample_rate-ld(3)),16),"
    "0*st(2,max(ld(2),t-ld(1)/sample_rate-ld(3)))+0*st(3,t-ld(1)/sample_rate)"
    "+0*st(1,ld(1)+samples_n)+1))',"
    "aresample=async=1:min_comp=0.2:min_hard_comp=0.2:first_pts=0";

// A conversion that writes nothing more for this long is stuck (ffmpeg under an address-space
// limit can spin for ever): ffmpeg decodes faster than a player plays, and writes its output
// in blocks of at most a couple of seconds of audio, so even a file on a slow network disk, or
// a video whose sound starts after gigabytes of picture, gives bytes far more often.
constexpr std::chrono::minutes kStuckAfter{10};

// Measures, beside the conversion of two channels, the RMS level of each channel and of their
// mix over the whole recording, on one decoded frame in sixteen (spread evenly, so it costs
// little on hours of audio). Printed as "lavfi.astats.<1, 2, 3>.RMS_level=<dB>" on standard
// output, the last figures being the whole recording's.
constexpr const char* kChannelLevels =
    "aselect='not(mod(n\\,16))',pan=3c|c0=c0|c1=c1|c2=0.5*c0+0.5*c1,asetnsamples=n=480000:p=0,"
    "astats=metadata=1:reset=0:measure_perchannel=RMS_level:measure_overall=none,"
    "ametadata=mode=print:file=pipe\\\\:1";

// A mix this many decibels below its louder channel has cancelled: mixing two channels brings
// the mix at most 6 dB below the louder one (the other silent), 3 dB for unrelated sounds; 20 dB
// means 99% of the sound is gone, which only a channel carrying the other's sound with its
// polarity reversed does.
constexpr double kCancelledBy = 20.0;

// Which audio of a file is converted: ffmpeg's name for the stream and its channel count (0
// when unknown).
struct Take {
  std::string stream = "0:a:0";
  int channels = 0;
};

// ffmpeg reads any name as a URL or an option when it can: "-x.mp4" would be an option,
// "pipe:1" or "http:x.mp4" a protocol. An absolute path behind "file:" is always the local file.
std::string asLocalFile(const fs::path& path) {
  return "file:" + fs::absolute(path).string();
}

// Every ffmpeg run, built in this one place. Common to all: never prompt and never read the
// terminal (the tool's standard input is inherited), overwrite, no banner and no progress, and
// only errors on standard error, since that text may reach the user. `selection` maps the audio
// (and may add outputs before the last); video, subtitles and data are left out.
std::vector<std::string> ffmpegArgs(const fs::path& source, const fs::path& destination,
                                    const std::vector<std::string>& selection,
                                    const std::vector<std::string>& output) {
  std::vector<std::string> args = {"-nostdin", "-hide_banner", "-nostats", "-loglevel",
                                   "error",    "-y",           "-i",       asLocalFile(source)};
  args.insert(args.end(), selection.begin(), selection.end());
  args.insert(args.end(), {"-vn", "-sn", "-dn", "-map_metadata", "-1"});
  args.insert(args.end(), output.begin(), output.end());
  args.push_back(asLocalFile(destination));
  return args;
}

// The WAVE form the rest of the program reads. RF64 only past 4 GiB (some 37 hours), where a
// plain WAVE header cannot hold the length.
const std::vector<std::string> kWave = {
    "-ar", std::to_string(kSampleRate), "-ac", "1", "-c:a", "pcm_s16le", "-rf64", "auto", "-f",
    "wav"};

// The conversion of `take` on the recording's clock, mixed into one channel.
std::vector<std::string> convertArgs(const fs::path& source, const Take& take,
                                     const fs::path& destination) {
  return ffmpegArgs(source, destination, {"-map", take.stream, "-af", kOnTheRecordingsClock},
                    kWave);
}

// The same for two channels, their levels and their mix's measured beside it.
std::vector<std::string> measuredArgs(const fs::path& source, const Take& take,
                                      const fs::path& destination) {
  const std::string graph = "[" + take.stream + "]asplit=2[main][probe];[main]" +
                            kOnTheRecordingsClock + "[wav];[probe]" + kChannelLevels + "[levels]";
  return ffmpegArgs(
      source, destination,
      {"-filter_complex", graph, "-map", "[levels]", "-f", "null", "-", "-map", "[wav]"}, kWave);
}

// The conversion of channel `channel` of `take` alone.
std::vector<std::string> singleChannelArgs(const fs::path& source, const Take& take, int channel,
                                           const fs::path& destination) {
  const std::string pan = "pan=mono|c0=c" + std::to_string(channel) + ",";
  return ffmpegArgs(source, destination, {"-map", take.stream, "-af", pan + kOnTheRecordingsClock},
                    kWave);
}

// The intermediate: `take` as AAC in an M4A file, already on the recording's clock.
std::vector<std::string> exportArgs(const fs::path& source, const Take& take,
                                    const fs::path& destination) {
  return ffmpegArgs(source, destination, {"-map", take.stream, "-af", kOnTheRecordingsClock},
                    {"-c:a", "aac", "-f", "ipod"});
}

// The time limit of a run that writes `destination`: only a run that stops writing it is
// stopped.
proc::Limit whileWriting(const fs::path& destination) {
  return {kStuckAfter, [destination] {
            std::error_code ignored;
            const uintmax_t size = fs::file_size(destination, ignored);
            return ignored ? uint64_t{0} : static_cast<uint64_t>(size);
          }};
}

// Converts `take` of `source` into `destination`; two channels with their levels measured. A
// measurement never costs a recording: should a measured run fail for any cause but a signal or
// a converter that did not start, the plain one is run, lest the measuring filters be what
// refused the stream.
proc::Result convert(const std::string& ffmpeg, const fs::path& source, const Take& take,
                     const fs::path& destination) {
  if (take.channels == 2) {
    proc::Result measured =
        proc::capture(ffmpeg, measuredArgs(source, take, destination), whileWriting(destination));
    if (measured.ok || !measured.started || measured.signal != 0) return measured;
  }
  return proc::capture(ffmpeg, convertArgs(source, take, destination), whileWriting(destination));
}

bool fileExists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

// The track a player plays, said when there are others.
Take takePlayed(const std::vector<AudioTrack>& tracks, std::vector<std::string>& notices) {
  const AudioTrack& played = playedTrack(tracks);
  if (tracks.size() > 1) {
    std::string named = std::to_string(&played - tracks.data() + 1) + "本目";
    const std::string between = !played.title.empty() && !played.language.empty() ? "・" : "";
    if (!played.title.empty() || !played.language.empty())
      named += "（" + played.title + between + played.language + "）";
    notices.push_back("  音声が" + std::to_string(tracks.size()) + "本入っています：" + named +
                      "を文字にします（ほかの音声は使いません）");
  }
  return {"0:" + std::to_string(played.index), played.channels};
}

// The channel (0 or 1) to take alone, when the levels a conversion measured (its standard
// output) show a mix cancelled; nothing otherwise, or when nothing was measured.
std::optional<int> cancelledChannel(const std::string& measured) {
  double level[3] = {};
  bool found[3] = {};
  for (const std::string& line : util::nonEmptyLines(measured)) {
    for (int n = 0; n < 3; ++n) {
      const std::string key = "lavfi.astats." + std::to_string(n + 1) + ".RMS_level=";
      if (!line.starts_with(key)) continue;
      level[n] = std::strtod(line.c_str() + key.size(), nullptr);
      found[n] = true;
    }
  }
  if (!found[0] || !found[1] || !found[2]) return std::nullopt;
  const int louder = level[0] >= level[1] ? 0 : 1;
  if (!(level[2] < level[louder] - kCancelledBy)) return std::nullopt;
  return louder;
}

bool mentions(const std::string& text, int error) {
  return text.find(std::generic_category().message(error)) != std::string::npos;
}

// Whether the folder `work` lies on has next to no room left.
bool nearlyFull(const fs::path& work) {
  struct statvfs disk {};
  return ::statvfs(work.c_str(), &disk) == 0 &&
         static_cast<uintmax_t>(disk.f_bavail) * disk.f_frsize < (1u << 20);
}

// Throws the Failure for a conversion into `work` that failed for lack of room rather than
// because of the input: a full disk or a file-size limit (ulimit -f), which would otherwise
// send the user to re-export a good file.
void requireRoom(const proc::Result& result, const fs::path& work) {
  if (result.signal == SIGXFSZ || mentions(result.err, EFBIG)) {
    throw Failure(std::string(kCannotTake) +
                  "ファイルの大きさの上限（ulimit -f）に達しました。上限を上げてから、もう一度実行"
                  "してください）");
  }
  if (mentions(result.err, ENOSPC) || mentions(result.err, EDQUOT) || nearlyFull(work)) {
    throw Failure(kCannotTake + ("作業用の一時フォルダ " + work.parent_path().string() +
                                 " に空きがありません。空きを作るか、TMPDIR "
                                 "で別の場所を指定してください）"));
  }
}

// A converter ended by a signal (the system's out-of-memory killer, a crash) says nothing of
// the file: without this, the user would be sent to export a good recording again.
void requireNotKilled(const proc::Result& result) {
  if (result.overdue) {
    throw Failure(
        kCannotTake +
        ("ffmpeg が " + std::to_string(kStuckAfter.count()) +
         " 分のあいだ変換を少しも進めないため、止めました。メモリの上限（ulimit "
         "-v）が小さすぎるか、ファイルの置き場所が応答していないのかもしれません。ファイル"
         "が壊れているとは限りません）"));
  }
  if (result.signal == 0) return;
  std::string cause = "ffmpeg がシグナル " + std::to_string(result.signal) + "（" +
                      ::strsignal(result.signal) + "）で止まりました。";
  if (result.signal == SIGKILL) cause += "メモリが足りず、システムに止められたのかもしれません。";
  throw Failure(kCannotTake + cause +
                "ファイルが壊れているとは限りません。もう一度実行してください）");
}

// A converter that did not start at all says nothing about the input either.
void requireConverter(const proc::Result& result) {
  if (result.started) return;
  throw Failure("音声を変換する ffmpeg を起動できませんでした（" + result.err + "）。" +
                kInstallConverter);
}

// The silence the clock filter refused to fill, as it printed it on `err`: the lines that are
// bare numbers ("%f"), the silence in all and then the longest jump; nothing when it printed
// none.
struct RefusedSilence {
  double total = 0;
  double longest = 0;
};

std::optional<RefusedSilence> refusedSilence(const std::string& err) {
  std::vector<double> numbers;
  for (const std::string& line : util::nonEmptyLines(err)) {
    const size_t point = line.find('.');
    if (point == 0 || point == std::string::npos || line.size() - point != 7) continue;
    if (line.find_first_not_of("0123456789.") != std::string::npos) continue;
    numbers.push_back(std::strtod(line.c_str(), nullptr));
  }
  if (numbers.empty()) return std::nullopt;
  return RefusedSilence{numbers[0], numbers.size() > 1 ? numbers[1] : numbers[0]};
}

// Fails an input whose timestamps jump further than the silence the clock fills: its audio
// would be mostly silence that the file never held. Where several jumps add up, the user is
// told the longest as well, since no single one of them was as long as the sum.
void requireSteadyClock(const proc::Result& result) {
  const std::optional<RefusedSilence> silence = refusedSilence(result.err);
  if (!silence) return;
  const std::string longest = hms(silence->longest);
  const std::string total = hms(silence->total);
  const std::string jumped = longest == total
                                 ? "録音の時刻が途中で " + total + " も飛んでいます"
                                 : "録音の時刻が途中で何度も飛んでいます（いちばん長いところで " +
                                       longest + "、合わせて " + total + "）";
  throw Failure(kCannotTake + jumped +
                "。その間を無音で埋めると中身よりずっと長い音声になるため、文字にしません。時刻の"
                "壊れていないファイルで、もう一度実行してください）");
}

// The Failure for a run that failed for a cause other than the input, if it did.
void requireInputAtFault(const proc::Result& result, const fs::path& work) {
  requireConverter(result);
  requireRoom(result, work);
  requireNotKilled(result);
}

// After a conversion of `take` of `source` that succeeded: when its mix cancelled, converts
// the louder channel alone in its place, and says so.
void mendCancelledMix(const std::string& ffmpeg, const proc::Result& converted,
                      const fs::path& source, const Take& take, const fs::path& work,
                      Normalised& result) {
  const std::optional<int> channel = cancelledChannel(converted.out);
  if (!channel) return;
  const proc::Result single = proc::run(
      ffmpeg, singleChannelArgs(source, take, *channel, result.wav), whileWriting(result.wav));
  requireSteadyClock(single);
  if (!single.ok) {
    requireInputAtFault(single, work);
    throw Failure("音声の変換に失敗しました：" + single.err);
  }
  result.notices.push_back(std::string("  左右の音を混ぜると打ち消し合って消えるため、") +
                           (*channel == 0 ? "左" : "右") + "の音だけを文字にします");
}

}  // namespace

std::string converterPath(std::string_view searchPath) {
  return util::findProgram("ffmpeg", searchPath, "/usr/bin/ffmpeg");
}

Normalised toWav(const fs::path& input, const fs::path& work, const std::string& ffmpeg) {
  const std::optional<MediaStreams> streams = probeStreams(input, ffmpeg);
  Normalised result{work / "audio16k.wav", streams && streams->picture ? streams->duration : 0, {}};
  const Take take =
      streams && !streams->audio.empty() ? takePlayed(streams->audio, result.notices) : Take{};
  const proc::Result direct = convert(ffmpeg, input, take, result.wav);
  requireSteadyClock(direct);
  if (direct.ok && fileExists(result.wav)) {
    mendCancelledMix(ffmpeg, direct, input, take, work, result);
    return result;
  }
  requireInputAtFault(direct, work);

  const fs::path intermediate = work / "audio.m4a";
  const proc::Result exported =
      proc::run(ffmpeg, exportArgs(input, take, intermediate), whileWriting(intermediate));
  requireSteadyClock(exported);
  if (!exported.ok || !fileExists(intermediate)) {
    requireRoom(exported, work);
    requireNotKilled(exported);
    if (streams && streams->audio.empty())
      throw Failure("音声が入っていないファイルです（映像だけの動画などは文字にできません）");
    throw Failure(std::string(kCannotTake) +
                  "この形式は読めないようです。m4a や mp4 で書き出し直してください）");
  }
  const Take exportedTake{"0:a:0", take.channels};
  const proc::Result second = convert(ffmpeg, intermediate, exportedTake, result.wav);
  requireSteadyClock(second);
  if (!second.ok) {
    requireRoom(second, work);
    requireNotKilled(second);
    throw Failure("音声の変換に失敗しました：" + util::trimWhitespaceAndNewlines(second.err));
  }
  mendCancelledMix(ffmpeg, second, intermediate, exportedTake, work, result);
  return result;
}

}  // namespace sorafumi::audio
