// What the engine says, through the whole program, with models whose decoder speaks a script in
// every 30-second window (make_test_model --script): ordinary speech that comes out exactly as
// the engine wrote it, the loops users reported that are mended, invented sign-offs in every
// window, and the times of lines across chunks and through speech detection.

#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/hms.h"
#include "proc/child_process.h"
#include "speech/decoding_settings.h"
#include "speech/engine_backends.h"
#include "support/case_name.h"
#include "support/program.h"
#include "support/scripted_model.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

struct Transcript {
  ProgramRun run;
  std::string document;
  std::vector<std::string> lines;  // the document's transcript lines
};

// Transcribes the media file `input` with a model that speaks `script`, made with the tool's
// `options`; detection with the test detector when `detect`, which hears any sound as speech.
Transcript transcribeFile(const TempDir& dir, const std::string& script, const fs::path& input,
                          bool detect,
                          const std::vector<std::string>& options = {"--type", "q8_0"}) {
  const fs::path model = scriptedModel(dir / "model.bin", script, options);
  Transcript t;
  t.run =
      runSorafumi({input.string(), "--out", (dir / "out").string()},
                  {{"HOME", (dir / "home").string()},
                   {"TMPDIR", dir.path().string()},
                   {"XDG_STATE_HOME", (dir / "state").string()},
                   {"SORAFUMI_MODEL", model.string()},
                   {"SORAFUMI_VAD_MODEL", detect ? fixturePath("test-vad.bin").string() : "none"}});
  t.document = readFile(dir / "out" / (input.stem().string() + "_文字起こし.md"));
  // The phrases follow the five lines of the header, a blank line between each two.
  const std::vector<std::string> document = linesOf(t.document);
  for (size_t i = 5; i < document.size(); ++i)
    if (!document[i].empty()) t.lines.push_back(document[i]);
  return t;
}

// Transcribes `audio`, as "talk.wav", the same way.
Transcript transcribe(const TempDir& dir, const std::string& script,
                      const std::vector<int16_t>& audio, bool detect = false,
                      const std::vector<std::string>& options = {"--type", "q8_0"}) {
  const fs::path input = dir / "talk.wav";
  writeWav(input, audio);
  return transcribeFile(dir, script, input, detect, options);
}

std::string line(double seconds, const std::string& text) {
  return "[" + sorafumi::hms(seconds) + "] " + text;
}

std::vector<int16_t> speechFor(double seconds) {
  std::vector<int16_t> all;
  while (all.size() < static_cast<size_t>(seconds * kClipRate)) all = all + speech(4.0);
  all.resize(static_cast<size_t>(seconds * kClipRate));
  return all;
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// The console line that says what was mended, or none.
std::vector<std::string> mendedLines(const ProgramRun& run) {
  std::vector<std::string> said;
  for (const std::string& l : run.console) {
    if (l.starts_with("  音声認識によくある誤り")) said.push_back(l);
  }
  return said;
}

// One segment of a window's script: from and to, seconds into the window, and its text (one
// token).
struct Segment {
  double from = 0;
  double to = 0;
  std::string text;
};

std::string timestamp(double seconds) {
  char at[16];
  std::snprintf(at, sizeof at, "@%.2f\n", seconds);
  return at;
}

// The script of `segments` one after another: a timestamp pair between two segments, one
// before the first and after the last.
std::string scriptOf(const std::vector<Segment>& segments) {
  std::string script;
  for (const Segment& s : segments) {
    script += timestamp(s.from) + s.text + "\n" + timestamp(s.to);
  }
  return script;
}

// A line written at `from` seconds into each window.
struct Written {
  double from = 0;
  std::string text;
};

struct ProgramCase {
  const char* name;
  double seconds;  // the recording, whose 30-second windows each speak the script
  std::vector<Segment> script;
  std::vector<Written> written;  // what the document holds for each window
  std::string mended;            // what the console line says in its parentheses; empty: none
};

void PrintTo(const ProgramCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<Written> asSaid(const std::vector<Segment>& script) {
  std::vector<Written> written;
  for (const Segment& s : script) written.push_back({s.from, s.text});
  return written;
}

// Ordinary speech at the pace people speak.
const std::vector<Segment> kOrdinary = {
    {0, 2, "予算は100000000円です。"},
    {2, 4, "番号は11111111です。"},
    {4, 6, "すもももももももものうち"},
    {6, 7, "はいはいはいはい"},
    {7, 8, "そうそうそうそう"},
    {8, 9, "どうぞどうぞどうぞどうぞ"},
    {9, 10, "ダメダメダメダメ"},
    {10, 11, "反対反対反対反対"},
    {11, 13, "ワッショイワッショイワッショイワッショイ"},
    {13, 14, "ゴール！ゴール！ゴール！ゴール！"},
    {14, 15, "はい、はい、はい、はい。"},
    {15, 16.5, "はい、はい、はい、はい、はい。"},
    {16.5, 17, "草ｗｗｗｗｗｗｗｗ"},
    {17, 18, "あはははははははは"},
    // One side of a phone call: answers seconds apart.
    {18, 18.5, "はい。"},
    {20, 20.5, "はい。"},
    {22, 22.5, "はい。"},
    {24, 24.5, "はい。"},
    {25, 25.5, "(笑)"},
    {26, 26.5, "(笑)"},
    {27, 27.5, "(笑)"},
    {28, 28.5, "(笑)"},
};

// 27 characters said in one second, six times: faster than anyone speaks.
const std::string kTooFast = "皆さんこんにちは今日は良い天気ですね散歩に行きましょう。";

const std::vector<ProgramCase>& programCases() {
  static const std::vector<ProgramCase> cases = {
      {"ordinary speech stays as the engine wrote it", 30, kOrdinary, asSaid(kOrdinary), ""},
      // The decoder carries no text from one window to the next: the same line in each is said
      // again, 30 seconds later.
      {"a line said once in each of three windows stays three times",
       90,
       {{0, 1, "以上です。"}},
       {{0, "以上です。"}},
       ""},
      {"loops that could not have been spoken are mended",
       30,
       {{0, 1, "はい。"},
        // whisper.cpp issue #2801: a segment that starts and ends at the same time.
        {1, 1, repeated("フ", 200)},
        // Whisper-WebUI issue #238: one line in six 1-second segments in a row.
        {1, 2, kTooFast},
        {2, 3, kTooFast},
        {3, 4, kTooFast},
        {4, 5, kTooFast},
        {5, 6, kTooFast},
        {6, 7, kTooFast},
        {7, 8, "次に進みます。"},
        {8, 14, repeated("はい", 12)}},
       {{0, "はい。"}, {1, "フ"}, {1, kTooFast}, {7, "次に進みます。"}, {8, "はい"}},
       "話せる速さや回数を超えた繰り返しを縮めた行 2・話せる速さを超えて続いた同じ行を除いた数 "
       "5"},
      // Each at its share of the segment's time by characters; a space ends a sentence only
      // between Japanese characters.
      {"the sentences of one segment are lines of their own",
       30,
       {{0, 4, "今日は晴れです。明日は雨です。"},
        {4, 8, "今日は晴れです 明日は雨です"},
        {8, 10, "Zoom の会議 Teams の会議"}},
       {{0, "今日は晴れです。"},
        {2, "明日は雨です。"},
        {4, "今日は晴れです"},
        {6, "明日は雨です"},
        {8, "Zoom の会議 Teams の会議"}},
       ""},
      // A sentence said again and again stays one line, for the loop rule to judge.
      {"a sentence looped inside one segment is mended as one line",
       30,
       {{0, 6, repeated("はい。", 12)}},
       {{0, "はい。"}},
       "話せる速さや回数を超えた繰り返しを縮めた行 1"},
      // Whisper-WebUI issue #238: a loop over a whole 30-second segment.
      {"a loop over a whole window is kept once",
       30,
       {{0, 30, "え、" + repeated("あ、", 40)}},
       {{0, "え、あ、"}},
       "話せる速さや回数を超えた繰り返しを縮めた行 1"},
  };
  return cases;
}

class TheDocument : public testing::TestWithParam<ProgramCase> {};

// The document compared whole, and the one console line that says what was changed.
TEST_P(TheDocument, IsWhatWasSaidUnlessNoPersonCouldHaveSaidIt) {
  const ProgramCase& c = GetParam();
  TempDir dir;
  const Transcript t = transcribe(dir, scriptOf(c.script), speechFor(c.seconds));
  ASSERT_EQ(t.run.status, 0) << t.run.out;
  std::string expected = "# talk 文字起こし\n\n- 長さ：" + sorafumi::hms(c.seconds) +
                         "\n- モデル：model.bin"
                         "\n- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しは"
                         "していない\n\n";
  for (double window = 0; window < c.seconds; window += 30) {
    for (const Written& w : c.written)
      expected += (expected.ends_with("\n\n") ? "" : "\n") + line(window + w.from, w.text) + "\n";
  }
  EXPECT_EQ(t.document, expected);
  EXPECT_EQ(mendedLines(t.run),
            c.mended.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{"  音声認識によくある誤りを直しました（" +
                                                        c.mended + "）"});
}

INSTANTIATE_TEST_SUITE_P(Scripts, TheDocument, testing::ValuesIn(programCases()),
                         caseName<ProgramCase>);

// A character cut between two segments of a window comes out whole on the line of its first
// byte.
TEST(WhatTheEngineSaysInPieces, ComesOutWhole) {
  TempDir dir;
  const Transcript t = transcribe(
      dir, "@0.00\nこんにち\n\\xE3\\x81\n@1.00\n@1.00\n\\xAF\n。元気\n@2.00\n", speechFor(60));
  ASSERT_EQ(t.run.status, 0) << t.run.out;
  EXPECT_EQ(t.lines, (std::vector<std::string>{line(0, "こんにちは"), line(1, "。元気"),
                                               line(30, "こんにちは"), line(31, "。元気")}));
  EXPECT_EQ(mendedLines(t.run), std::vector<std::string>{});
}

// Ten and a half minutes, two chunks: every window of both speaks its lines at the window's
// start plus the scripted times, the second chunk's from 0:10:00 on, and reports the engine's
// no-speech probability, the first window of each chunk included: the sign-off said where the
// engine hears no speech goes from every window; the other lines stay.
TEST(WhatTheEngineSays, EveryWindowOfEveryChunkAtItsOwnTimeWithItsOwnNoSpeech) {
  TempDir dir;
  const Transcript t =
      transcribe(dir,
                 "nospeech 0.9\n@0.00\n始めます\n@1.50\n@1.50\nご視聴ありがとうございました。\n@"
                 "3.00\n@12.00\n終わり\n@20.00\n",
                 speechFor(630));
  ASSERT_EQ(t.run.status, 0) << t.run.out;
  std::vector<std::string> expected;
  for (int window = 0; window < 21; ++window) {
    const double start = 30.0 * window;
    expected.push_back(line(start, "始めます"));
    expected.push_back(line(start + 12, "終わり"));
  }
  EXPECT_EQ(t.lines, expected);
  EXPECT_EQ(mendedLines(t.run),
            std::vector<std::string>{
                "  音声認識によくある誤りを直しました（話のない所の決まり文句を除いた数 21）"});
}

// The engine's own rule, as in whisper: a window whose text is unlikely (each token at
// probability 0.1) and whose no-speech probability is above 0.6 is not speech, and gives nothing,
// the first window of a chunk included; below 0.6 the engine decodes it again at a higher
// temperature, where the text is certain, and keeps it. The text is no sign-off: the program's
// own repair has nothing to do with it.
TEST(WhatTheEngineSays, TheEngineSkipsAWindowItJudgesNotSpeech) {
  const std::string text = "@0.00\n今日\nは\n雨\nが\n降る\nそう\nです\nね\n。\n明日\nも\n@3.00\n";
  for (const double noSpeech : {0.9, 0.5}) {
    SCOPED_TRACE(noSpeech);
    TempDir dir;
    const Transcript t =
        transcribe(dir, "nospeech " + std::to_string(noSpeech) + "\nuncertain 0.1\n" + text,
                   speechFor(30), false, {"--type", "f16"});
    ASSERT_EQ(t.run.status, 0) << t.run.out;
    // The segment's two sentences are lines of their own, the second at its share of the
    // segment's three seconds.
    const std::vector<std::string> said = {line(0, "今日は雨が降るそうですね。"),
                                           line(2, "明日も")};
    EXPECT_EQ(t.lines, noSpeech > 0.6 ? std::vector<std::string>{} : said);
    EXPECT_EQ(mendedLines(t.run), std::vector<std::string>{});
  }
}

// The same sign-off where the engine hears speech stays, in every window.
TEST(WhatTheEngineSays, TheSameSignOffInSpeechStays) {
  TempDir dir;
  const Transcript t = transcribe(
      dir, "nospeech 0.5\n@0.00\nご視聴ありがとうございました。\n@2.00\n", speechFor(60));
  ASSERT_EQ(t.run.status, 0) << t.run.out;
  EXPECT_EQ(t.lines, (std::vector<std::string>{line(0, "ご視聴ありがとうございました。"),
                                               line(30, "ご視聴ありがとうございました。")}));
  EXPECT_EQ(mendedLines(t.run), std::vector<std::string>{});
}

}  // namespace

namespace {

std::vector<int16_t> tone(double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * kClipRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / kClipRate));
  }
  return samples;
}

// The stretches of `audio` that the test detector finds, in seconds, asked of the engine's own
// detector with the program's settings.
std::vector<std::pair<double, double>> detected(const std::vector<int16_t>& audio) {
  std::vector<float> samples;
  for (const int16_t s : audio) samples.push_back(static_cast<float>(s) / 32768.0f);
  sorafumi::speech::silenceEngineLog();
  sorafumi::speech::requireEngineBackends();
  whisper_vad_context* vad = whisper_vad_init_from_file_with_params(
      fixturePath("test-vad.bin").c_str(), sorafumi::speech::speechDetectionEngineSettings());
  whisper_vad_segments* found =
      whisper_vad_segments_from_samples(vad, sorafumi::speech::speechDetectionSettings(),
                                        samples.data(), static_cast<int>(samples.size()));
  std::vector<std::pair<double, double>> spans;
  for (int i = 0; i < whisper_vad_segments_n_segments(found); ++i) {
    spans.emplace_back(whisper_vad_segments_get_segment_t0(found, i) / 100.0,
                       whisper_vad_segments_get_segment_t1(found, i) / 100.0);
  }
  whisper_vad_free_segments(found);
  whisper_vad_free(vad);
  return spans;
}

}  // namespace

// With detection on, the engine hears only the speech, joined (whisper.cpp's way: each stretch
// but the last lengthened by 0.1 s, then 0.1 s of silence); a phrase it places in the joined
// audio is stamped with the time that audio has in the recording. Two stretches of sound, at
// 10-15 s and 25-30 s; phrases are scripted where their time in the recording lies just past a
// whole second (a stamp one second early would show a time more than 0.1 s early) and just
// before one (one second late: more than 0.1 s late).
TEST(WhatTheEngineSays, TimesThroughSpeechDetectionAreTheRecordingsTimes) {
  const std::vector<int16_t> audio = silence(10) + tone(5) + silence(10) + tone(5) + silence(10);
  const std::vector<std::pair<double, double>> spans = detected(audio);
  ASSERT_EQ(spans.size(), 2u);
  // Where each stretch begins in the joined audio.
  const double second = spans[0].second - spans[0].first + 0.1 + 0.1;
  const auto recordingTime = [&](double joined) {
    return joined < second ? spans[0].first + joined : spans[1].first + (joined - second);
  };

  std::string script = "@0.00\n始め\n";
  std::vector<std::string> expected = {line(recordingTime(0), "始め")};
  int phrase = 0;
  // On the engine's 0.02-s grid, the first point of each stretch whose time in the recording
  // lies 0.10-0.12 s past a whole second, and one 0.08-0.10 s before one.
  double joined = 0;
  for (const double from : {0.5, second + 0.5}) {
    joined = std::max(joined, std::ceil(from / 0.02) * 0.02);
    for (const double past : {0.10, 0.90}) {
      while (std::fmod(recordingTime(joined), 1.0) < past - 1e-9 ||
             std::fmod(recordingTime(joined), 1.0) >= past + 0.02 - 1e-9) {
        joined += 0.02;
      }
      char at[16];
      std::snprintf(at, sizeof at, "@%.2f\n", joined);
      const std::string text = "句" + std::to_string(++phrase);
      script += std::string(at) + at + text + "\n";
      expected.push_back(line(recordingTime(joined), text));
      joined += 0.02;
    }
  }
  script += "@9.00\n";

  TempDir dir;
  const Transcript t = transcribe(dir, script, audio, true);
  ASSERT_EQ(t.run.status, 0) << t.run.out;
  EXPECT_EQ(t.lines, expected) << script;
}

namespace {

// Runs ffmpeg with `args` to make a test input; throws when it fails.
void makeMedia(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const sorafumi::proc::Result made = sorafumi::proc::run("/usr/bin/ffmpeg", all);
  if (!made.ok) throw std::runtime_error("ffmpeg: " + made.err);
}

// A lavfi source: `seconds` of silence with a loud tone of two seconds from `toneAt` seconds.
std::string toneAt(double toneAt, double seconds) {
  return "sine=frequency=440:sample_rate=44100:duration=2,adelay=" +
         std::to_string(static_cast<int>(toneAt * 1000)) +
         ",apad=whole_dur=" + std::to_string(seconds);
}

}  // namespace

// Where a player has the sound, the line is: with the test detector hearing the tone, whose
// onset lies half a second past a whole second (the detector's padding and frame keep the
// stamp on that second), the one scripted phrase is stamped with the second a player shows.
// The sound of a video may begin late (an edit list in MP4, a later first timestamp in MKV) or
// leave a gap; of two tracks, a player plays the one marked default; a stereo mix whose
// channels cancel (one channel's polarity reversed) is heard through one channel. An ordinary
// file gives the document it always gave.
TEST(WhatTheEngineSays, LinesStandWhereAPlayerHasTheSound) {
  const struct {
    const char* name;
    const char* extension;
    std::vector<std::string> make;  // ffmpeg's arguments, the output left out
    std::vector<std::string> notices;
    std::string length;
    std::string line;
  } cases[] = {
      {"sound 5 s into an MP4 video",
       "mp4",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=20", "-itsoffset", "5", "-f",
        "lavfi", "-i", toneAt(3.5, 12), "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
        "aac"},
       {},
       "0:00:20",
       "[0:00:08] 音"},
      {"sound 5 s into an MKV video",
       "mkv",
       {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=20", "-itsoffset", "5", "-f",
        "lavfi", "-i", toneAt(3.5, 12), "-map", "0:v", "-map", "1:a", "-c:v", "mpeg4", "-c:a",
        "libopus"},
       {},
       "0:00:20",
       "[0:00:08] 音"},
      {"a gap of 6 s in the sound's timestamps",
       "mkv",
       {"-f", "lavfi", "-i", toneAt(7.5, 10), "-af", "asetpts='PTS+if(gte(PTS*TB,5),6/TB,0)'",
        "-c:a", "flac"},
       {},
       "0:00:16",
       "[0:00:13] 音"},
      {"the track marked default, second of two",
       "mkv",
       {"-f",
        "lavfi",
        "-i",
        "anullsrc=r=44100:cl=stereo:d=6",
        "-f",
        "lavfi",
        "-i",
        toneAt(2.5, 6),
        "-map",
        "0:a",
        "-map",
        "1:a",
        "-c:a",
        "flac",
        "-disposition:a:0",
        "0",
        "-disposition:a:1",
        "default",
        "-metadata:s:a:1",
        "title=マイク",
        "-metadata:s:a:1",
        "language=jpn"},
       {"  音声が2本入っています：2本目（マイク・jpn）を文字にします（ほかの音声は使いません）"},
       "0:00:06",
       "[0:00:02] 音"},
      {"stereo whose right channel is the left reversed",
       "wav",
       {"-f", "lavfi", "-i", toneAt(2.5, 6), "-af", "pan=stereo|c0=c0|c1=-1*c0"},
       {"  左右の音を混ぜると打ち消し合って消えるため、左の音だけを文字にします"},
       "0:00:06",
       "[0:00:02] 音"},
      {"an ordinary recording",
       "m4a",
       {"-f", "lavfi", "-i", toneAt(2.5, 6)},
       {},
       "0:00:06",
       "[0:00:02] 音"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path input = dir / (std::string("talk.") + c.extension);
    std::vector<std::string> make = c.make;
    make.push_back(input.string());
    makeMedia(make);

    const Transcript t = transcribeFile(dir, "@0.00\n音\n@1.00\n", input, true);

    ASSERT_EQ(t.run.status, 0) << t.run.out;
    EXPECT_EQ(readFile(dir / "out" / "talk_文字起こし.md"),
              "# talk 文字起こし\n\n- 長さ：" + c.length + "\n- モデル：model.bin" +
                  "\n- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていな"
                  "い\n\n" +
                  c.line + "\n");
    std::vector<std::string> expected = {"▶ " + input.filename().string() +
                                         "：音声を読み込んでいます"};
    expected.insert(expected.end(), c.notices.begin(), c.notices.end());
    expected.push_back("  長さ " + c.length + "（1個に分けて文字にします）");
    expected.push_back("  1/1 済み（" + c.length + " まで）");
    ASSERT_EQ(t.run.console.size(), expected.size() + 1) << t.run.out;
    EXPECT_EQ(std::vector<std::string>(t.run.console.begin(), t.run.console.end() - 1), expected);
  }
}
