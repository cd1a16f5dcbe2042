#include "speech/segment_sentences.h"

#include <algorithm>
#include <string_view>

#include "speech/characters.h"
#include "util/text.h"

namespace sorafumi::speech {

namespace {

// Whether the byte at `at` begins a character: not a space, and not one of the bytes that end a
// character begun in the segment before (the repair joins those to that one).
bool begins(std::string_view text, size_t at) {
  return text[at] != ' ' && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Whether the character at byte `at` of `text` is Japanese; bytes of a broken character count
// as one, as they can only be cut from a Japanese one.
bool japaneseAt(std::string_view text, size_t at) {
  const util::Utf8Char c = util::utf8At(text, at);
  return c.wellFormed ? isJapanese(c.value) : true;
}

// Where each sentence of `text` after the first begins, in bytes. A sentence ends after
// 。！？!?, or at a space between Japanese characters, where the model ends a sentence it wrote
// without one; either with the spaces after it, and only where a character has begun in it and
// one follows. A sentence the same as the one before it is not split from it: a phrase said
// again and again stays one line, for the repair of loops to judge.
std::vector<size_t> sentenceStarts(std::string_view text) {
  std::vector<size_t> starts;
  size_t from = 0;            // where the sentence being read began
  bool begun = false;         // whether a character has begun in it
  bool japaneseLast = false;  // whether the character before is Japanese
  std::string_view previous;  // the sentence before
  for (size_t i = 0; i < text.size();) {
    const util::Utf8Char c = util::utf8At(text, i);
    size_t after = 0;
    const bool space = c.wellFormed && c.value == U' ';
    if (c.wellFormed && endsSentence(c.value)) after = i + c.length;
    if (space && japaneseLast) after = i;
    if (after > 0 && begun) {
      while (after < text.size() && text[after] == ' ') ++after;
      if (after < text.size() && (!space || japaneseAt(text, after))) {
        const std::string_view sentence = text.substr(from, after - from);
        if (sentence != previous) {
          if (from > 0) starts.push_back(from);
          previous = sentence;
        }
        from = after;
        begun = false;
        japaneseLast = false;
        i = after;
        continue;
      }
    }
    begun = begun || begins(text, i);
    if (!space) japaneseLast = c.wellFormed ? isJapanese(c.value) : true;
    i += c.length;
  }
  if (from > 0 && text.substr(from) != previous) starts.push_back(from);
  return starts;
}

// The characters of `text`, each counted where it begins: what a phrase's time is shared out by.
int64_t characters(std::string_view text) {
  int64_t count = 0;
  for (size_t i = 0; i < text.size(); i += util::utf8At(text, i).length)
    if (begins(text, i) || text[i] == ' ') ++count;
  return count;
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
