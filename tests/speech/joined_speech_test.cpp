#include "speech/joined_speech.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorafumi::speech;

namespace {

constexpr int kRate = 16000;

// Ten seconds whose every sample tells where it came from.
std::vector<float> numberedSamples() {
  std::vector<float> samples(10 * kRate);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i + 1);
  return samples;
}

TEST(JoinSpeech, KeepsOnlyTheSpansWithOverlapAndGaps) {
  const std::vector<float> samples = numberedSamples();
  // 1.00-2.00 s and 5.00-6.50 s; the first is lengthened by 0.1 s of overlap.
  const JoinedSpeech joined = joinSpeech(samples, {{100, 200}, {500, 650}}, 0.1f);

  const size_t first = kRate + kRate / 10;  // 1.1 s
  const size_t gap = kRate / 10;
  const size_t second = kRate + kRate / 2;  // 1.5 s
  ASSERT_EQ(joined.samples.size(), first + gap + second);
  for (size_t i = 0; i < first; ++i) {
    ASSERT_EQ(joined.samples[i], samples[kRate + i]) << i;
  }
  for (size_t i = first; i < first + gap; ++i) ASSERT_EQ(joined.samples[i], 0.0f) << i;
  for (size_t i = 0; i < second; ++i) {
    ASSERT_EQ(joined.samples[first + gap + i], samples[5 * kRate + i]) << i;
  }
}

TEST(JoinSpeech, MapsJoinedTimesBackToTheChunk) {
  const JoinedSpeech joined = joinSpeech(numberedSamples(), {{100, 200}, {500, 650}}, 0.1f);
  struct Case {
    int64_t joined, original;
  };
  for (const Case c : {Case{0, 100},      // first span's start
                       Case{50, 150},     // inside the first span
                       Case{100, 200},    // its end
                       Case{105, 200},    // in the overlap
                       Case{110, 200},    // the gap begins where the first span ended...
                       Case{115, 350},    // ...and runs straight to where the second begins
                       Case{120, 500},    // second span's start
                       Case{190, 570},    // inside it
                       Case{270, 650},    // its end
                       Case{900, 650},    // past the end: the last point
                       Case{-3, 100}}) {  // before the start: the first point
    EXPECT_EQ(joined.map.original(c.joined), c.original) << c.joined;
  }
}

TEST(JoinSpeech, ClipsSpansAtTheEndOfTheAudio) {
  const std::vector<float> samples = numberedSamples();
  const JoinedSpeech joined = joinSpeech(samples, {{900, 1200}}, 0.1f);
  // Up to the last sample but one, as the engine cuts it.
  ASSERT_EQ(joined.samples.size(), static_cast<size_t>(kRate - 1));
  EXPECT_EQ(joined.samples.front(), samples[9 * kRate]);
  EXPECT_EQ(joined.map.original(0), 900);
}

TEST(JoinSpeech, NothingToJoin) {
  EXPECT_TRUE(joinSpeech(numberedSamples(), {}, 0.1f).samples.empty());
  EXPECT_TRUE(joinSpeech({}, {{0, 100}}, 0.1f).samples.empty());
  const TimeMap identity;
  EXPECT_EQ(identity.original(1234), 1234);
}

// Spans go into a piece while the piece, joined with 0.2 s between spans (0.1 s of overlap and
// 0.1 s of silence), stays within the window; a longer span is a piece alone, and a silence of
// more than 30 s begins a new piece.
TEST(SpeechPieces, FillEachWindowWithWholeSpans) {
  const struct {
    std::vector<SpeechSpan> spans;
    std::vector<size_t> sizes;  // spans in each piece
  } cases[] = {
      {{}, {}},
      {{{0, 800}}, {1}},
      {{{0, 1000}, {1200, 2180}, {2500, 3500}}, {2, 1}},  // 10 + 0.2 + 9.8 = 20 s, + 10.2 > 30
      {{{0, 1000}, {1200, 2200}, {2500, 3460}}, {3}},     // 10 + 0.2 + 10 + 0.2 + 9.6 = 30 s
      {{{0, 4000}, {4200, 4300}}, {1, 1}},                // 40 s alone
      {{{0, 100}, {200, 300}, {400, 4400}, {4500, 4600}}, {2, 1, 1}},
      {{{0, 500}, {3500, 4000}, {7001, 7500}}, {2, 1}},  // 30 s of silence, then 30.01 s
  };
  for (const auto& c : cases) {
    const std::vector<std::vector<SpeechSpan>> pieces = speechPieces(c.spans, 0.1f, 30.0, 30.0);
    std::vector<size_t> sizes;
    std::vector<SpeechSpan> all;
    for (const auto& piece : pieces) {
      sizes.push_back(piece.size());
      all.insert(all.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(sizes, c.sizes) << c.spans.size() << " spans";
    ASSERT_EQ(all.size(), c.spans.size());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].start, c.spans[i].start) << i;
  }
}

// Pauses of at most 2 s are decoded with the speech around them, as long as the span stays
// within 20 s; a longer pause, or a span that would grow past that, begins a span of its own.
TEST(PausesKept, JoinSpansAcrossShortPausesUpToTheLongest) {
  const struct {
    std::vector<SpeechSpan> spans;
    std::vector<std::pair<int64_t, int64_t>> kept;
  } cases[] = {
      {{}, {}},
      {{{100, 500}, {700, 900}}, {{100, 900}}},                              // 2 s pause: one
      {{{100, 500}, {701, 900}}, {{100, 500}, {701, 900}}},                  // 2.01 s: two
      {{{0, 1000}, {1100, 2000}, {2100, 2500}}, {{0, 2000}, {2100, 2500}}},  // 25 s > 20 s
      {{{0, 300}, {400, 700}, {800, 1100}}, {{0, 1100}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<int64_t, int64_t>> kept;
    for (const SpeechSpan& span : withPausesKept(c.spans, 2.0, 20.0))
      kept.emplace_back(span.start, span.end);
    EXPECT_EQ(kept, c.kept) << c.spans.size() << " spans";
  }
}

}  // namespace
