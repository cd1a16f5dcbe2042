#include "speech/segment_sentences.h"

#include <algorithm>
#include <string_view>

namespace sorafumi::speech {

namespace {

// Where the sentence of `text` begun at byte `from` ends, if it ends at byte `i`: after a closing
// mark, or at a space between Japanese characters, where the model ends a sentence it wrote
// without one; either with the spaces after it. 0 where none ends at `i`.
size_t sentenceEnd(std::string_view text, size_t from, size_t i) {
  static constexpr std::string_view kMarks[] = {"。", "！", "？", "!", "?"};
  size_t after = 0;
  for (const std::string_view mark : kMarks)
    if (text.substr(i).starts_with(mark)) after = i + mark.size();
  const auto japanese = [&](size_t at) { return static_cast<unsigned char>(text[at]) >= 0x80; };
  if (after == 0 && text[i] == ' ' && i > 0 && japanese(i - 1)) after = i;
  // A mark with no character begun before it in the sentence ends none: the bytes before it may
  // end a character of the segment before, which the repair joins to that one.
  const auto begun = [](char c) {
    return c != ' ' && (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  };
  if (after == 0 || std::none_of(text.begin() + from, text.begin() + i, begun)) return 0;
  while (after < text.size() && text[after] == ' ') ++after;
  if (after == text.size() || (text[i] == ' ' && !japanese(after))) return 0;
  return after;
}

// Where each sentence of `text` after the first begins, in bytes. A sentence the same as the one
// before it is not split from it: a phrase said again and again stays one line, for the repair
// of loops to judge.
std::vector<size_t> sentenceStarts(std::string_view text) {
  std::vector<size_t> starts;
  size_t from = 0;  // where the sentence being read began
  std::string_view previous;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t after = sentenceEnd(text, from, i);
    if (after == 0) continue;
    const std::string_view sentence = text.substr(from, after - from);
    if (sentence != previous) {
      if (from > 0) starts.push_back(from);
      previous = sentence;
    }
    from = after;
    i = after - 1;
  }
  if (from > 0 && text.substr(from) != previous) starts.push_back(from);
  return starts;
}

// The characters of `text` (UTF-8 lead bytes): what a phrase's time is shared out by.
int64_t characters(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// When each sentence after the first begins (`starts`, bytes of the text): at the time of the
// token that holds the last byte of the sentence before. Nothing where one such time is unknown
// or puts a sentence no later than the one before it or no earlier than the segment's end.
std::vector<int64_t> tokenStarts(std::span<const TokenTime> tokens,
                                 const std::vector<size_t>& starts, int64_t t0, int64_t t1) {
  if (tokens.empty() || tokens.front().byte > 0) return {};
  std::vector<int64_t> times;
  size_t closing = 0;  // the last token begun before the sentence
  for (const size_t start : starts) {
    while (closing + 1 < tokens.size() && tokens[closing + 1].byte < start) ++closing;
    const int64_t time = tokens[closing].time;
    const int64_t before = times.empty() ? t0 : times.back();
    if (time < 0 || time <= before || time >= t1) return {};
    times.push_back(time);
  }
  return times;
}

}  // namespace

std::vector<Phrase> sentencesOf(Phrase whole, std::span<const TokenTime> tokens) {
  const std::vector<size_t> starts = sentenceStarts(whole.text);
  if (starts.empty()) return {std::move(whole)};
  std::vector<int64_t> times = tokenStarts(tokens, starts, whole.t0, whole.t1);
  if (times.empty()) {
    const int64_t total = std::max<int64_t>(characters(whole.text), 1);
    int64_t before = 0;
    size_t from = 0;
    for (const size_t start : starts) {
      before += characters(std::string_view(whole.text).substr(from, start - from));
      times.push_back(whole.t0 + (whole.t1 - whole.t0) * before / total);
      from = start;
    }
  }
  std::vector<Phrase> parts;
  for (size_t k = 0; k <= starts.size(); ++k) {
    const size_t from = k == 0 ? 0 : starts[k - 1];
    const size_t to = k < starts.size() ? starts[k] : whole.text.size();
    Phrase part = whole;
    part.text = whole.text.substr(from, to - from);
    part.t0 = k == 0 ? whole.t0 : times[k - 1];
    part.t1 = k < starts.size() ? times[k] : whole.t1;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace sorafumi::speech
