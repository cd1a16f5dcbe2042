#include "speech/engine_failures.h"

#include <algorithm>

#include "util/text.h"

namespace sorafumi::speech {

namespace {

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// How many bytes a UTF-8 sequence that begins with `lead` has; 0 for a byte that begins none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes the character that begins in the last bytes of `text` still lacks; 0 when the
// text ends whole (or with bytes that no continuation can make whole).
size_t bytesMissing(std::string_view text) {
  // A character is at most four bytes: its lead is among the last four.
  for (size_t back = 1; back <= std::min<size_t>(4, text.size()); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if (isContinuation(byte)) continue;
    const size_t length = sequenceLength(byte);
    return length > back ? length - back : 0;
  }
  return 0;
}

size_t leadingContinuations(std::string_view text) {
  size_t count = 0;
  while (count < text.size() && isContinuation(static_cast<unsigned char>(text[count]))) ++count;
  return count;
}

void joinSplitCharacters(std::vector<Phrase>& phrases) {
  for (size_t k = 0; k < phrases.size(); ++k) {
    size_t missing = bytesMissing(phrases[k].text);
    for (size_t j = k + 1; missing > 0 && j < phrases.size(); ++j) {
      Phrase& next = phrases[j];
      if (next.window != phrases[k].window) break;
      const size_t taken = std::min(missing, leadingContinuations(next.text));
      if (taken == 0) break;
      phrases[k].text += next.text.substr(0, taken);
      next.text.erase(0, taken);
      missing -= taken;
      if (!next.text.empty()) break;
    }
  }
}

// The byte offsets at which the characters of `text` (valid UTF-8) begin, and its size last.
std::vector<size_t> characterStarts(std::string_view text) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += std::max<size_t>(1, sequenceLength(static_cast<unsigned char>(text[at])));
  }
  starts.push_back(text.size());
  return starts;
}

// More than three times: twice or three times is how people speak ("はい、はい").
constexpr size_t kLoopTimes = 4;
constexpr size_t kShortestLoop = 2;  // characters; a run of one character is a long vowel
constexpr size_t kLongestRun = 3;    // identical lines in a row that are kept as they are

}  // namespace

std::string keepLoopsOnce(std::string_view text) {
  const std::vector<size_t> starts = characterStarts(text);
  const size_t count = starts.size() - 1;
  const auto piece = [&](size_t from, size_t characters) {
    return text.substr(starts[from], starts[from + characters] - starts[from]);
  };
  std::string kept;
  for (size_t i = 0; i < count;) {
    size_t skip = 0;
    for (size_t period = kShortestLoop; skip == 0 && i + kLoopTimes * period <= count; ++period) {
      size_t times = 1;
      while (i + (times + 1) * period <= count &&
             piece(i + times * period, period) == piece(i, period)) {
        ++times;
      }
      if (times >= kLoopTimes) {
        kept += piece(i, period);
        skip = times * period;
      }
    }
    if (skip == 0) {
      kept += piece(i, 1);
      skip = 1;
    }
    i += skip;
  }
  return kept;
}

Mended mendEngineFailures(std::vector<Phrase>& phrases) {
  Mended mended;
  joinSplitCharacters(phrases);
  for (Phrase& phrase : phrases) {
    phrase.text = util::trimWhitespaceAndNewlines(util::decodeUtf8(phrase.text));
  }
  std::erase_if(phrases, [](const Phrase& phrase) { return phrase.text.empty(); });

  for (Phrase& phrase : phrases) {
    std::string once = keepLoopsOnce(phrase.text);
    if (once != phrase.text) {
      phrase.text = std::move(once);
      ++mended.shortened;
    }
  }

  std::vector<Phrase> kept;
  for (size_t i = 0; i < phrases.size();) {
    size_t run = 1;
    while (i + run < phrases.size() && phrases[i + run].text == phrases[i].text) ++run;
    kept.push_back(std::move(phrases[i]));
    if (run > kLongestRun) {
      mended.repeated += static_cast<int64_t>(run - 1);
    } else {
      for (size_t j = 1; j < run; ++j) kept.push_back(std::move(phrases[i + j]));
    }
    i += run;
  }
  phrases = std::move(kept);

  const auto before = static_cast<int64_t>(phrases.size());
  std::erase_if(phrases, [](const Phrase& phrase) {
    return !phrase.speech && isInventedSignOff(phrase.text);
  });
  mended.invented = before - static_cast<int64_t>(phrases.size());
  return mended;
}

}  // namespace sorafumi::speech
