// Scripted models (make_test_model --script) in the real engine under the program's decoding
// settings: every window gives exactly the scripted segments, whatever the audio, through the
// executable and through whisper.cpp itself.

#include <gtest/gtest.h>
#include <whisper.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "speech/decoding_settings.h"
#include "speech/engine_backends.h"
#include "support/program.h"
#include "support/scripted_model.h"
#include "support/temp_dir.h"
#include "support/wav.h"

namespace fs = std::filesystem;

namespace {

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// ---- Through the executable -------------------------------------------------------------------

// 70 seconds are one chunk for the program, which whisper.cpp decodes in windows from `seek`.
// The audio ends at frame 6999 (1 + (1120000 + 200 - 400) / 160, whisper_pcm_to_mel). After a
// window whose result ends on a single timestamp the engine moves on 30 s, or to the end of the
// audio; after one that ends on a pair, to that pair's time. In a window, a timestamp at or past
// 0.1 s before the end of the audio (seek + 2 * index + 10 >= 6999) ends decoding there. Each
// line is stamped with the start of its segment, seek plus the timestamp, in whole seconds.
struct Document {
  std::string what;
  std::string script;
  std::vector<std::string> lines;
};

const std::vector<Document>& documents() {
  static const std::vector<Document> cases = {
      // Windows at 0, 30 and 60 s; in the last, 10 s long, the script's times (up to 7.98 s)
      // all fit. A character comes from a two-byte and a one-byte token within one segment;
      // "。" is scripted twice, before different timestamps; the third segment starts at the
      // second timestamp of its pair.
      {"each window gives the whole script",
       "# three segments\n@0.00\nこんにちは\n、\n@1.50\n@1.50\n\\xE3\\x81\n\\x82\nりがとう\n。\n"
       "@3.00\n@3.98\nまた\n。\n@7.98\n",
       {"[0:00:00] こんにちは、", "[0:00:01] ありがとう。", "[0:00:03] また。",
        "[0:00:30] こんにちは、", "[0:00:31] ありがとう。", "[0:00:33] また。",
        "[0:01:00] こんにちは、", "[0:01:01] ありがとう。", "[0:01:03] また。"}},
      // The last window, 9.99 s long, ends at <|12.00|>: the third segment never comes.
      {"the last window ends where the audio does",
       "@0.00\n一\n@4.00\n@4.00\n二\n@12.00\n@12.00\n三\n@20.00\n",
       {"[0:00:00] 一", "[0:00:04] 二", "[0:00:12] 三", "[0:00:30] 一", "[0:00:34] 二",
        "[0:00:42] 三", "[0:01:00] 一", "[0:01:04] 二"}},
      // Windows every 5 s; the one at 65 s ends at <|5.00|>, past the audio, and the engine
      // moves to the end. Two phrases a window, as a conversation has them.
      {"a closing pair moves the window to its time",
       "@0.00\nはい\n@2.00\n@2.00\nええ\n@5.00\n@5.00\n",
       {"[0:00:00] はい", "[0:00:02] ええ", "[0:00:05] はい", "[0:00:07] ええ", "[0:00:10] はい",
        "[0:00:12] ええ", "[0:00:15] はい", "[0:00:17] ええ", "[0:00:20] はい", "[0:00:22] ええ",
        "[0:00:25] はい", "[0:00:27] ええ", "[0:00:30] はい", "[0:00:32] ええ", "[0:00:35] はい",
        "[0:00:37] ええ", "[0:00:40] はい", "[0:00:42] ええ", "[0:00:45] はい", "[0:00:47] ええ",
        "[0:00:50] はい", "[0:00:52] ええ", "[0:00:55] はい", "[0:00:57] ええ", "[0:01:00] はい",
        "[0:01:02] ええ", "[0:01:05] はい", "[0:01:07] ええ"}},
  };
  return cases;
}

// Cases are listed by what they show, not by their bytes.
void PrintTo(const Document& document, std::ostream* out) {
  *out << document.what;
}

class ScriptedDocument : public testing::TestWithParam<Document> {};

TEST_P(ScriptedDocument, IsExactlyTheScriptAtEachWindowsOffset) {
  TempDir dir;
  const fs::path model = scriptedModel(dir / "model.bin", GetParam().script);
  const fs::path input = dir / "talk.wav";
  writeWav(input, speech(4.0) + silence(66.0));
  const ProgramRun run = runSorafumi({input.string(), "--out", (dir / "out").string()},
                                     {{"HOME", (dir / "home").string()},
                                      {"TMPDIR", dir.path().string()},
                                      {"XDG_STATE_HOME", (dir / "state").string()},
                                      {"SORAFUMI_MODEL", model.string()},
                                      {"SORAFUMI_VAD_MODEL", "none"}});
  ASSERT_EQ(run.status, 0) << run.out;
  std::string expected =
      "# talk 文字起こし\n\n- 長さ：0:01:10\n- モデル：model.bin\n"
      "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n";
  const std::vector<std::string>& lines = GetParam().lines;
  for (size_t i = 0; i < lines.size(); ++i) expected += (i > 0 ? "\n" : "") + lines[i] + "\n";
  EXPECT_EQ(readFile(dir / "out" / "talk_文字起こし.md"), expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptedDocument, testing::ValuesIn(documents()),
                         [](const testing::TestParamInfo<Document>& p) {
                           std::string name =
                               std::regex_replace(p.param.what, std::regex(" "), "_");
                           name[0] = static_cast<char>(std::toupper(name[0]));
                           return name;
                         });

// ---- In the engine itself --------------------------------------------------------------------

struct FreeContext {
  void operator()(whisper_context* context) const { whisper_free(context); }
};
using Context = std::unique_ptr<whisper_context, FreeContext>;

struct Segment {
  int64_t t0 = 0, t1 = 0;  // hundredths of a second
  std::string text;        // the engine's bytes
  float noSpeech = 0;
};

// Decodes `seconds` of audio with the program's settings, as the engine reports it.
std::vector<Segment> decode(whisper_context* context, double seconds) {
  std::vector<float> samples;
  for (int16_t s : speech(4.0) + silence(seconds - 4.0)) {
    samples.push_back(static_cast<float>(s) / 32768.0f);
  }
  const whisper_full_params params = sorafumi::speech::decodingSettings(1);
  EXPECT_EQ(whisper_full(context, params, samples.data(), static_cast<int>(samples.size())), 0);
  std::vector<Segment> segments;
  for (int i = 0; i < whisper_full_n_segments(context); ++i) {
    segments.push_back({whisper_full_get_segment_t0(context, i),
                        whisper_full_get_segment_t1(context, i),
                        whisper_full_get_segment_text(context, i),
                        whisper_full_get_segment_no_speech_prob(context, i)});
  }
  return segments;
}

Context load(const fs::path& model) {
  sorafumi::speech::silenceEngineLog();
  sorafumi::speech::requireEngineBackends();
  return Context(
      whisper_init_from_file_with_params(model.c_str(), sorafumi::speech::engineSettings(false)));
}

struct EngineCase {
  std::string what;
  std::vector<std::string> options;
  double noSpeech;
};

void PrintTo(const EngineCase& engineCase, std::ostream* out) {
  *out << engineCase.what;
}

class ScriptedSegments : public testing::TestWithParam<EngineCase> {};

// Two windows. "は" (E3 81 AF) cut between two segments by single-byte tokens comes out as the
// bytes. The engine keeps the text even where the probability that the window is not speech is
// above the program's threshold: it drops a window only when its average log-probability is
// low too, and the script's is 0. It reports the scripted probability in every window, the first
// of a fresh state included (whisper.cpp 1.9.1 unpatched reported 1/n_vocab there, from a row of
// its logits buffer that nothing had written yet).
TEST_P(ScriptedSegments, AreTheScriptsBytesTimesAndNoSpeechProbability) {
  TempDir dir;
  const std::string script =
      "nospeech " + std::to_string(GetParam().noSpeech) +
      "\n@0.00\nこんにち\n\\xE3\n@1.00\n@1.00\n\\x81\n\\xAF\n、元気\n@2.40\n";
  const Context context = load(scriptedModel(dir / "model.bin", script, GetParam().options));
  ASSERT_TRUE(context);
  const std::vector<Segment> segments = decode(context.get(), 60.0);
  ASSERT_EQ(segments.size(), 4u);
  for (int64_t window : {0, 1}) {
    SCOPED_TRACE(window);
    const Segment& first = segments[static_cast<size_t>(2 * window)];
    const Segment& second = segments[static_cast<size_t>(2 * window + 1)];
    EXPECT_EQ(first.t0, 3000 * window);
    EXPECT_EQ(first.t1, 3000 * window + 100);
    EXPECT_EQ(first.text, "こんにち\xE3");
    EXPECT_EQ(second.t0, 3000 * window + 100);
    EXPECT_EQ(second.t1, 3000 * window + 240);
    EXPECT_EQ(second.text, "\x81\xAF、元気");
    for (const Segment* segment : {&first, &second}) {
      EXPECT_NEAR(segment->noSpeech, GetParam().noSpeech, 1e-3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ScriptedSegments,
    testing::Values(EngineCase{"Q8_0", {"--type", "q8_0"}, 0.0},
                    EngineCase{"Q8_0AtTheThreshold", {"--type", "q8_0"}, 0.6},
                    EngineCase{
                        "F16ThreeDecoderLayers", {"--type", "f16", "--decoder-layers", "3"}, 0.9},
                    EngineCase{"LargeV3Vocabulary", {"--vocab", "v3", "--type", "q8_0"}, 0.95},
                    EngineCase{"F16Unlikely", {"--type", "f16"}, 0.001}),
    [](const testing::TestParamInfo<EngineCase>& p) { return p.param.what; });

std::string engineLog;

// A phrase repeated, longer than the 32 tokens the engine's entropy check looks at: the check
// fails every result at every temperature of the fallback, and still the script comes out, since
// every sample at every temperature is the script's token. The engine's own count of fallbacks
// shows that they ran, each attempt reading the scripted no-speech probability again.
TEST(ScriptedLoop, ComesOutWholeThroughEveryFallback) {
  TempDir dir;
  const std::string script = "nospeech 0.7\n@0.00\n" + repeated("はい\n", 40) + "@29.00\n";
  const Context context = load(scriptedModel(dir / "model.bin", script));
  ASSERT_TRUE(context);
  const std::vector<Segment> segments = decode(context.get(), 30.0);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].t0, 0);
  EXPECT_EQ(segments[0].t1, 2900);
  EXPECT_EQ(segments[0].text, repeated("はい", 40));
  EXPECT_NEAR(segments[0].noSpeech, 0.7, 1e-3);
  engineLog.clear();
  whisper_log_set([](ggml_log_level, const char* text, void*) { engineLog += text; }, nullptr);
  whisper_print_timings(context.get());
  sorafumi::speech::silenceEngineLog();
  std::smatch fallbacks;
  ASSERT_TRUE(std::regex_search(engineLog, fallbacks,
                                std::regex(R"(fallbacks = +([0-9]+) p / +([0-9]+) h)")))
      << engineLog;
  // Five retries (0.2 to 1.0), each because all five decoders failed the entropy check.
  EXPECT_EQ(fallbacks[1].str(), "5");
  EXPECT_EQ(fallbacks[2].str(), "30");
}

// The longest script a window holds, 219 tokens and end-of-text, which needs a wider state than
// the tiny shape's 64: 37 segments of single-kana tokens, varied enough for the entropy check.
TEST(ScriptedLength, TheLongestScriptComesOutWhole) {
  const std::vector<std::string> kana = {"あ", "い", "う", "え", "お", "か", "き", "く",
                                         "け", "こ", "さ", "し", "す", "せ", "そ", "た",
                                         "ち", "つ", "て", "と", "な", "に", "ぬ", "ね"};
  std::string script = "@0.00\n";
  std::vector<Segment> expected;
  size_t next = 0;
  const auto segment = [&](int texts, int64_t t1, bool pair) {
    Segment s{expected.empty() ? 0 : expected.back().t1, t1, "", 0};
    for (int i = 0; i < texts; ++i, ++next) {
      s.text += kana[next % kana.size()];
      script += kana[next % kana.size()] + "\n";
    }
    const std::string time = "@" + std::to_string(t1 / 100) + "." + std::to_string(t1 / 10 % 10) +
                             std::to_string(t1 % 10) + "\n";
    script += pair ? time + time : time;
    expected.push_back(s);
  };
  for (int64_t i = 1; i <= 36; ++i) segment(4, 80 * i, true);
  segment(1, 2960, false);

  TempDir dir;
  const Context context = load(scriptedModel(dir / "model.bin", script));
  ASSERT_TRUE(context);
  EXPECT_GT(whisper_model_n_text_state(context.get()), 64);
  const std::vector<Segment> segments = decode(context.get(), 30.0);
  ASSERT_EQ(segments.size(), expected.size());
  for (size_t i = 0; i < segments.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(segments[i].t0, expected[i].t0);
    EXPECT_EQ(segments[i].t1, expected[i].t1);
    EXPECT_EQ(segments[i].text, expected[i].text);
  }
}

}  // namespace
