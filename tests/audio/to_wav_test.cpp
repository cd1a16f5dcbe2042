#include "audio/to_wav.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/failure.h"
#include "proc/child_process.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/wav.h"

using sorafumi::Failure;
using sorafumi::audio::converterPath;
using sorafumi::audio::toWav;

namespace {

const std::string kFfmpeg = "/usr/bin/ffmpeg";

const std::string unreadable =
    "音声を取り出せませんでした（この形式は読めないようです。m4a や mp4 で書き出し直してください）";

using Wav = WavFile;

void makeMedia(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const sorafumi::proc::Result made = sorafumi::proc::run("/usr/bin/ffmpeg", all);
  if (!made.ok) throw std::runtime_error("ffmpeg: " + made.err);
}

class ToWav : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(work()); }
  std::filesystem::path work() const { return dir / "work"; }

  TempDir dir;
};

}  // namespace

// Names that ffmpeg would take for an option or a protocol are still the local file.
TEST_F(ToWav, DirectRoadWritesSixteenKilohertzMonoFromAnyName) {
  const Wav reference = readWav(fixturePath("speech_ja.wav"));
  for (const std::string name :
       {"speech.mp3", "-x.mp4", "http:x.mp4", "pipe:1", "会議 録音 #1.mp3", "-"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directory(work());
    const auto input = dir / name;
    std::filesystem::copy_file(fixturePath("speech_ja.mp3"), input,
                               std::filesystem::copy_options::overwrite_existing);

    const auto result = toWav(input, work(), kFfmpeg).wav;

    EXPECT_EQ(result, work() / "audio16k.wav");
    EXPECT_EQ(namesIn(work()), std::set<std::string>{"audio16k.wav"});
    const Wav wav = readWav(result);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(wav.rate, 16000);
    EXPECT_EQ(wav.channels, 1);
    // The MP3 adds encoder padding; the length must still be the speech's, within 0.1 s.
    EXPECT_NEAR(static_cast<double>(wav.frames), static_cast<double>(reference.frames), 1600);
    EXPECT_GT(*std::max_element(wav.samples.begin(), wav.samples.end()), 1000) << "not silence";
  }
}

TEST_F(ToWav, VideoIsIgnoredAndTheFirstAudioStreamTaken) {
  // Video first, then two seconds of stereo silence, then three seconds of a loud tone.
  const auto input = dir / "clip.mkv";
  makeMedia({"-f",          "lavfi", "-i",   "testsrc=size=64x48:rate=5:duration=2",
             "-f",          "lavfi", "-i",   "anullsrc=r=44100:cl=stereo",
             "-f",          "lavfi", "-i",   "sine=frequency=440:sample_rate=22050:duration=3",
             "-map",        "0:v",   "-map", "1:a",
             "-map",        "2:a",   "-t",   "2",
             "-c:v",        "mpeg4", "-c:a", "flac",
             input.string()});

  const Wav wav = readWav(toWav(input, work(), kFfmpeg).wav);

  EXPECT_EQ(wav.rate, 16000);
  EXPECT_EQ(wav.channels, 1);
  EXPECT_NEAR(static_cast<double>(wav.frames), 2 * 16000, 800);
  EXPECT_TRUE(std::all_of(wav.samples.begin(), wav.samples.end(), [](short s) { return s == 0; }));
}

// A recording whose timeline starts at zero and runs without gaps comes out sample for sample
// as the plain conversion makes it, so that the journals of its chunks stay valid; WMA at 32 kHz
// is among them, whose decoder starts 0.128 s after the file does.
TEST_F(ToWav, OrdinaryRecordingsKeepEverySample) {
  const std::string speech = fixturePath("speech_ja.wav").string();
  const struct {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's arguments, the output left out
  } cases[] = {
      {"talk.wav", {"-i", speech}},
      {"talk.mp3", {"-i", speech}},
      {"talk.m4a", {"-i", speech, "-c:a", "aac"}},
      {"talk.webm", {"-i", speech, "-c:a", "libopus"}},
      {"talk.wma", {"-i", speech, "-ar", "32000", "-c:a", "wmav2"}},
      // Two channels that differ: the mix is measured beside the conversion.
      {"clip.mp4",
       {"-f",
        "lavfi",
        "-i",
        "testsrc=size=64x48:rate=10:duration=3",
        "-i",
        speech,
        "-f",
        "lavfi",
        "-i",
        "anoisesrc=duration=3:sample_rate=44100:amplitude=0.2",
        "-filter_complex",
        "[1:a]aresample=44100[s];[s][2:a]join=inputs=2:channel_layout=stereo[a]",
        "-map",
        "0:v",
        "-map",
        "[a]",
        "-c:v",
        "mpeg4",
        "-c:a",
        "aac",
        "-shortest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directory(work());
    const auto input = dir / c.name;
    std::vector<std::string> make = c.make;
    make.push_back(input.string());
    makeMedia(make);
    const auto plain = dir / "plain.wav";
    makeMedia({"-i", input.string(), "-map", "0:a:0", "-ar", "16000", "-ac", "1", "-c:a",
               "pcm_s16le", plain.string()});

    const sorafumi::audio::Normalised normalised = toWav(input, work(), kFfmpeg);

    const std::vector<int16_t> samples = wavSamples(normalised.wav);
    EXPECT_GT(samples.size(), 16000u);
    EXPECT_TRUE(samples == wavSamples(plain));
    EXPECT_EQ(normalised.notices, std::vector<std::string>{});
  }
}

TEST_F(ToWav, InputsWithoutReadableAudioTakeTheFallbackAndFail) {
  const auto text = dir / "notes.mp4";
  writeFile(text, "this is not a media file\n");
  const auto videoOnly = dir / "silent-film.mkv";
  makeMedia({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", "-c:v", "mpeg4",
             videoOnly.string()});
  const std::string noSound =
      "音声が入っていないファイルです（映像だけの動画などは文字にできません）";
  for (const auto& [input, message] :
       {std::pair{text, unreadable}, std::pair{videoOnly, noSound}}) {
    SCOPED_TRACE(input);
    try {
      toWav(input, work(), kFfmpeg);
      FAIL() << "converted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), message);
    }
  }
}

// Gaps in the timestamps become silence up to the bound; past it, the input fails with how far
// its times jump, and the conversion never grows beyond the sound the file holds.
TEST_F(ToWav, SilenceFillsGapsOnlyUpToItsBound) {
  // Three gaps of `g` seconds, after 2, 3 and 4 s of the sound (asetpts counts audio in samples).
  const auto gaps = [](int g) {
    const std::string jump = "\\," + std::to_string(g) + "/TB\\,0)";
    return "PTS+if(gt(N\\,32000)" + jump + "+if(gt(N\\,48000)" + jump + "+if(gt(N\\,64000)" + jump;
  };
  const struct {
    const char* name;
    std::string timestamps;  // asetpts expression for the input's six seconds of sound
    double seconds;          // the normalised length; 0 when the input fails
    const char* jump;        // what the message says of the jumps, when it fails
  } cases[] = {
      {"gaps of nine minutes in all", gaps(180), 546, ""},
      // No single jump was twelve minutes long: the message names the longest too.
      {"gaps of twelve minutes in all", gaps(240), 0,
       "録音の時刻が途中で何度も飛んでいます（いちばん長いところで 0:04:00、合わせて 0:12:00）"},
      {"a jump of a day", "PTS+if(gt(N\\,32000)\\,86400/TB\\,0)", 0,
       "録音の時刻が途中で 24:00:00 も飛んでいます"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(work());
    std::filesystem::create_directory(work());
    const auto input = dir / "jumps.mkv";
    makeMedia({"-f", "lavfi", "-i", "sine=frequency=440:duration=6:sample_rate=16000", "-af",
               "asetpts=" + c.timestamps, "-c:a", "flac", input.string()});
    try {
      const sorafumi::audio::Normalised normalised = toWav(input, work(), kFfmpeg);
      EXPECT_NEAR(static_cast<double>(wavSamples(normalised.wav).size()) / 16000, c.seconds, 0.5);
      EXPECT_GT(c.seconds, 0);
    } catch (const Failure& failure) {
      EXPECT_EQ(c.seconds, 0) << failure.message();
      EXPECT_EQ(failure.message(),
                std::string("音声を取り出せませんでした（") + c.jump +
                    "。その間を無音で埋めると中身よりずっと長い音声になるため、"
                    "文字にしません。時刻の壊れていないファイルで、もう一度実行してください）");
      // Nothing past the bound was written: at most the sound and ten minutes.
      std::error_code none;
      EXPECT_LT(std::filesystem::file_size(work() / "audio16k.wav", none), 700u * 32000);
    }
  }
}

// A converter that cannot be started says nothing about the input: it is named, with how to
// install it, instead of sending the user to export a good recording again.
TEST_F(ToWav, AConverterThatCannotStartIsNamed) {
  const std::string missing = (dir / "no-such-ffmpeg").string();
  try {
    toWav(fixturePath("speech_ja.mp3"), work(), missing);
    FAIL() << "converted";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "音声を変換する ffmpeg を起動できませんでした（" + missing +
                                     "：見つかりません）。ffmpeg "
                                     "を入れてから、もう一度実行してください（Debian や Ubuntu "
                                     "なら sudo apt install ffmpeg）");
  }
}

namespace {

// What the stand-in converter does on one call; its output is the last argument. The stand-in
// holds the contract between the two roads, which real ffmpeg cannot be made to break on
// purpose.
const StandIn::Answer Write{0, "", "", true, ""};
const StandIn::Answer ExitOkWithoutFile{0, "", "", false, ""};
const StandIn::Answer Fail{1, "", "cannot read\n", false, ""};
const StandIn::Answer FailWithLine{1, "", "  Invalid data found\n", true, ""};

bool contains(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

}  // namespace

TEST_F(ToWav, RoadsFollowTheConvertersOutcomes) {
  const std::string failedConversion = "音声の変換に失敗しました：Invalid data found";
  const struct {
    const char* name;
    std::vector<StandIn::Answer> acts;
    int calls;
    const char* message;  // nullptr: the WAV path comes back
    std::set<std::string> left;
  } cases[] = {
      {"direct", {Write}, 1, nullptr, {"audio16k.wav"}},
      {"ok without file",
       {ExitOkWithoutFile, Write, Write},
       3,
       nullptr,
       {"audio.m4a", "audio16k.wav"}},
      {"fallback", {Fail, Write, Write}, 3, nullptr, {"audio.m4a", "audio16k.wav"}},
      // Only the exit status judges the second conversion.
      {"second ok without file", {Fail, Write, ExitOkWithoutFile}, 3, nullptr, {"audio.m4a"}},
      {"export fails", {Fail, Fail}, 2, unreadable.c_str(), {}},
      {"export without file", {Fail, ExitOkWithoutFile}, 2, unreadable.c_str(), {}},
      {"second fails",
       {Fail, Write, FailWithLine},
       3,
       failedConversion.c_str(),
       {"audio.m4a", "audio16k.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const auto work = scratch / "作業 フォルダ";
    std::filesystem::create_directory(work);
    const auto input = scratch / "-会議 録音.mov";
    writeFile(input, "media");
    const StandIn standIn(scratch / "stand-in");
    for (size_t n = 0; n < c.acts.size(); ++n) standIn.answer(static_cast<int>(n + 1), c.acts[n]);
    const std::string ffmpeg = standIn.install("ffmpeg").string();

    try {
      EXPECT_EQ(toWav(input, work, ffmpeg).wav, work / "audio16k.wav");
      EXPECT_EQ(c.message, nullptr);
    } catch (const Failure& failure) {
      ASSERT_NE(c.message, nullptr) << failure.message();
      EXPECT_EQ(failure.message(), c.message);
    }
    EXPECT_EQ(standIn.runs(), c.calls);
    EXPECT_EQ(namesIn(work), c.left);

    // Each run reads one local file and writes one, both as whole single arguments.
    const std::string wav = "file:" + (work / "audio16k.wav").string();
    const std::string m4a = "file:" + (work / "audio.m4a").string();
    const std::string source = "file:" + input.string();
    const std::vector<std::pair<std::string, std::string>> roads = {
        {source, wav}, {source, m4a}, {m4a, wav}};
    for (int n = 1; n <= c.calls; ++n) {
      SCOPED_TRACE(n);
      const auto args = standIn.arguments(n);
      ASSERT_FALSE(args.empty());
      EXPECT_TRUE(contains(args, {"-i", roads[n - 1].first}));
      EXPECT_EQ(args.back(), roads[n - 1].second);
      EXPECT_TRUE(contains(args, {"-nostdin"}));
      EXPECT_TRUE(contains(args, {"-y"}));
      EXPECT_TRUE(contains(args, {"-loglevel", "error"}));
      EXPECT_TRUE(contains(args, {"-map", "0:a:0"}));
      EXPECT_TRUE(contains(args, {"-vn"}));
      if (n != 2) {
        EXPECT_TRUE(contains(args, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"}));
        EXPECT_TRUE(contains(args, {"-f", "wav"}));
      }
    }
  }
}

// A converter ended by a signal (the out-of-memory killer, a crash) is named as such: the file
// may well be sound, and exporting it again would not help.
TEST_F(ToWav, AConverterEndedBySignalIsNamedNotTheFile) {
  const std::string prefix = "音声を取り出せませんでした（ffmpeg がシグナル ";
  const std::string suffix = "ファイルが壊れているとは限りません。もう一度実行してください）";
  const struct {
    const char* signal;
    std::string message;
  } cases[] = {
      {"KILL", prefix +
                   "9（Killed）で止まりました。メモリが足りず、システムに止められたのかもしれ"
                   "ません。" +
                   suffix},
      {"SEGV", prefix + "11（Segmentation fault）で止まりました。" + suffix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir scratch;
    const auto input = scratch / "talk.mp4";
    writeFile(input, "media");
    const StandIn standIn(scratch / "stand-in");
    standIn.answer(1, StandIn::Answer{0, "", "", true, std::string("kill -") + c.signal + " $$\n"});
    try {
      toWav(input, work(), standIn.install("ffmpeg").string());
      FAIL() << "converted";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.message(), c.message);
    }
    EXPECT_EQ(standIn.runs(), 1);
  }
}

// Where ffprobe lists two channels, the conversion measures them and their mix; the louder
// channel is taken alone only where the mix lies 20 dB or more below it. A measured run that
// fails is run again plain: the measurement never costs a recording.
TEST_F(ToWav, ALouderChannelIsTakenAloneOnlyWhereTheMixCancelled) {
  const auto levels = [](const std::string& left, const std::string& right,
                         const std::string& mix) {
    return "frame:0    pts:0       pts_time:0\nlavfi.astats.1.RMS_level=" + left +
           "\nlavfi.astats.2.RMS_level=" + right + "\nlavfi.astats.3.RMS_level=" + mix + "\n";
  };
  const std::string notice = "  左右の音を混ぜると打ち消し合って消えるため、";
  const std::string clock =
      "aselect='if(ld(0),0,if(gt(t-ld(1)/sample_rate,max(600,ld(1)/sample_rate)),"
      "0*st(0,print(t-ld(1)/sample_rate,16))+0*print(max(ld(2),t-ld(1)/sample_rate-ld(3)),16),"
      "0*st(2,max(ld(2),t-ld(1)/sample_rate-ld(3)))+0*st(3,t-ld(1)/sample_rate)"
      "+0*st(1,ld(1)+samples_n)+1))',aresample=async=1:min_comp=0.2:min_hard_comp=0.2:first_pts=0";
  const struct {
    const char* name;
    StandIn::Answer first;
    std::vector<std::string> second;  // the second run's audio filter; none when no second run
    std::vector<std::string> notices;
  } cases[] = {
      {"the mix 25 dB below the left",
       {0, levels("-20.0", "-20.5", "-45.0"), "", true, ""},
       {"-af", "pan=mono|c0=c0," + clock},
       {notice + "左の音だけを文字にします"}},
      {"the mix 21 dB below the right",
       {0, levels("-30.0", "-20.0", "-41.0"), "", true, ""},
       {"-af", "pan=mono|c0=c1," + clock},
       {notice + "右の音だけを文字にします"}},
      {"the mix 19 dB below", {0, levels("-20.0", "-20.0", "-39.0"), "", true, ""}, {}, {}},
      {"silence", {0, levels("-inf", "-inf", "-inf"), "", true, ""}, {}, {}},
      {"a measured run that fails", {1, "", "Invalid data\n", false, ""}, {"-af", clock}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    std::filesystem::create_directory(scratch / "work");
    const auto input = scratch / "talk.m4a";
    writeFile(input, "media");
    const StandIn standIn(scratch / "stand-in");
    standIn.answer(1, c.first);
    standIn.answer(2, Write);
    const std::string ffmpeg = standIn.install("ffmpeg").string();
    writeFile(
        scratch / "stand-in" / "ffprobe",
        "#!/bin/sh\ncat <<'E'\nstreams.stream.0.index=0\nstreams.stream.0.codec_type=\"audio\"\n"
        "streams.stream.0.channels=2\nE\n");
    std::filesystem::permissions(scratch / "stand-in" / "ffprobe", std::filesystem::perms(0755));

    const sorafumi::audio::Normalised normalised = toWav(input, scratch / "work", ffmpeg);

    EXPECT_EQ(normalised.notices, c.notices);
    EXPECT_TRUE(contains(standIn.arguments(1), {"-filter_complex"}));
    ASSERT_EQ(standIn.runs(), c.second.empty() ? 1 : 2);
    if (!c.second.empty()) {
      EXPECT_TRUE(contains(standIn.arguments(2), c.second));
      EXPECT_FALSE(contains(standIn.arguments(2), {"-filter_complex"}));
    }
  }
}

// The converter is the first ffmpeg on the search path that may be run; an empty entry (the
// current folder) is never trusted; without one, the system's.
TEST(ConverterPath, FirstOnTheSearchPathElseTheSystems) {
  namespace fs = std::filesystem;
  TempDir dir;
  for (const char* folder : {"a", "b", "c"}) fs::create_directories(dir / folder);
  writeFile(dir / "a" / "ffmpeg", "not executable");
  writeFile(dir / "b" / "ffmpeg", "#!/bin/sh\n");
  fs::permissions(dir / "b" / "ffmpeg", fs::perms(0755));
  const std::string path = (dir / "a").string() + "::" + (dir / "b").string();
  EXPECT_EQ(converterPath(path), (dir / "b" / "ffmpeg").string());
  EXPECT_EQ(converterPath((dir / "c").string()), "/usr/bin/ffmpeg");
  EXPECT_EQ(converterPath(""), "/usr/bin/ffmpeg");
}
