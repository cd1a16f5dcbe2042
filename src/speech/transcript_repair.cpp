#include "speech/transcript_repair.h"

#include <algorithm>
#include <span>
#include <string>

#include "speech/characters.h"
#include "speech/decoding_settings.h"
#include "speech/engine_time.h"
#include "util/text.h"

namespace sorafumi::speech {

namespace {

// Where the last character of `text` begins, and how many bytes it lacks when the text ends
// inside it.
struct Tail {
  size_t start = 0;
  size_t missing = 0;
};

Tail tailOf(std::string_view text) {
  Tail tail;
  for (size_t at = 0; at < text.size();) {
    const util::Utf8Char c = util::utf8At(text, at);
    tail = {at, c.missing};
    at += c.length;
  }
  return tail;
}

void joinSplitCharacters(std::vector<Phrase>& phrases) {
  for (size_t k = 0; k < phrases.size(); ++k) {
    std::string& text = phrases[k].text;
    const Tail tail = tailOf(text);
    size_t missing = tail.missing;
    for (size_t j = k + 1; missing > 0 && j < phrases.size(); ++j) {
      std::string& next = phrases[j].text;
      if (phrases[j].window != phrases[k].window) break;
      // As far as the next segment's first bytes go on with the cut character.
      const size_t had = text.size() - tail.start;
      const std::string piece = text.substr(tail.start) + next.substr(0, missing);
      const size_t taken = util::utf8At(piece, 0).length - had;
      if (taken == 0) break;
      text += next.substr(0, taken);
      next.erase(0, taken);
      missing -= taken;
      if (!next.empty()) break;
    }
  }
}

// One character of a line (valid UTF-8 by then).
struct Character {
  char32_t value = 0;
  std::string_view bytes;
  bool operator==(const Character& other) const { return bytes == other.bytes; }
};

std::vector<Character> charactersOf(std::string_view text) {
  std::vector<Character> characters;
  for (size_t at = 0; at < text.size();) {
    const util::Utf8Char c = util::utf8At(text, at);
    characters.push_back({c.value, text.substr(at, c.length)});
    at += c.length;
  }
  return characters;
}

bool isDigit(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'０' && c <= U'９');
}

// What stands between the digits of one number: "1,000,000" is no loop of ",000".
bool isDigitSeparator(char32_t c) {
  return c == U',' || c == U'.' || c == U'，' || c == U'．';
}

size_t spokenCharacters(std::span<const Character> characters) {
  return static_cast<size_t>(std::count_if(characters.begin(), characters.end(),
                                           [](const Character& c) { return !isSilent(c.value); }));
}

// Whether `spoken` characters could not have been said between the engine's times `t0` and
// `t1` (hundredths of a second): no time at all, or faster than anyone speaks. The span is
// taken in floating point, where no pair of times can overflow.
bool ruledOut(size_t spoken, int64_t t0, int64_t t1) {
  const double span = static_cast<double>(t1) - static_cast<double>(t0);
  return t1 <= t0 ||
         static_cast<double>(spoken) * kCentisecondsPerSecond > kMostCharactersPerSecond * span;
}

// More than ten times back to back no one says a phrase; twice or three times is how people
// speak ("はい、はい"), and a run of one character is a long vowel or laughter ("あはははは").
constexpr size_t kMostRepeats = 10;
// Where the segment's time rules the text out, a unit said three times is taken for the loop.
constexpr size_t kRepeatsOnEvidence = 3;

enum class Unit { number, run, phrase };

Unit kindOf(std::span<const Character> unit) {
  const bool numeric = std::all_of(unit.begin(), unit.end(), [](const Character& c) {
    return isDigit(c.value) || isDigitSeparator(c.value);
  });
  if (numeric &&
      std::any_of(unit.begin(), unit.end(), [](const Character& c) { return isDigit(c.value); })) {
    return Unit::number;
  }
  const bool same =
      std::all_of(unit.begin(), unit.end(), [&](const Character& c) { return c == unit[0]; });
  return same ? Unit::run : Unit::phrase;
}

bool isLoop(Unit kind, size_t times, bool ruledOutByTime) {
  switch (kind) {
    case Unit::number:
      return false;
    case Unit::run:
      return ruledOutByTime && times >= kRepeatsOnEvidence;
    case Unit::phrase:
      return times > kMostRepeats || (ruledOutByTime && times >= kRepeatsOnEvidence);
  }
  return false;
}

// How many times the `period` characters from `from` come back to back.
size_t timesRepeated(std::span<const Character> characters, size_t from, size_t period) {
  const std::span<const Character> unit = characters.subspan(from, period);
  size_t times = 1;
  while (from + (times + 1) * period <= characters.size() &&
         std::ranges::equal(characters.subspan(from + times * period, period), unit)) {
    ++times;
  }
  return times;
}

// A loop that begins at a character: its unit's length and how many characters it takes.
struct Loop {
  size_t period = 0;
  size_t length = 0;  // 0: no loop begins there
};

// The loop that begins at `at`, the shortest unit first. `run`: how many times the character at
// `at` comes in a row from there. Costs about one comparison per unit length tried, so that a
// long line (a number of thousands of digits) stays quick.
Loop loopAt(std::span<const Character> all, size_t at, size_t run, bool ruledOutByTime) {
  if (isLoop(kindOf(all.subspan(at, 1)), run, ruledOutByTime)) return {1, run};
  const size_t fewest = ruledOutByTime ? kRepeatsOnEvidence : kMostRepeats + 1;
  // Units no longer than the run are the run itself, looked at above.
  for (size_t period = std::max<size_t>(2, run + 1); at + fewest * period <= all.size(); ++period) {
    if (!(all[at + period] == all[at])) continue;
    const size_t times = timesRepeated(all, at, period);
    if (times >= fewest && isLoop(kindOf(all.subspan(at, period)), times, ruledOutByTime)) {
      return {period, times * period};
    }
  }
  return {};
}

// `text` (valid UTF-8) with each loop kept once.
std::string keepLoopsOnce(std::string_view text, bool ruledOutByTime) {
  const std::vector<Character> characters = charactersOf(text);
  const std::span<const Character> all(characters);
  std::vector<size_t> runs(all.size(), 1);  // the same character in a row from each one
  for (size_t i = all.size(); i-- > 1;) {
    if (all[i - 1] == all[i]) runs[i - 1] = runs[i] + 1;
  }
  std::string kept;
  for (size_t i = 0; i < all.size();) {
    const Loop loop = loopAt(all, i, runs[i], ruledOutByTime);
    for (const Character& c : all.subspan(i, std::max<size_t>(loop.period, 1))) kept += c.bytes;
    i += std::max<size_t>(loop.length, 1);
  }
  return kept;
}

int64_t keepLoopsInLinesOnce(std::vector<Phrase>& phrases) {
  int64_t shortened = 0;
  for (Phrase& phrase : phrases) {
    const bool ruledOutByTime =
        ruledOut(spokenCharacters(charactersOf(phrase.text)), phrase.t0, phrase.t1);
    std::string once = keepLoopsOnce(phrase.text, ruledOutByTime);
    if (once == phrase.text) continue;
    phrase.text = std::move(once);
    ++shortened;
  }
  return shortened;
}

// Drops, from each run of consecutive lines with the same text in one window, the lines that
// could not have been spoken; returns how many.
int64_t dropRepeatedLines(std::vector<Phrase>& phrases) {
  std::vector<Phrase> kept;
  int64_t dropped = 0;
  for (size_t i = 0; i < phrases.size();) {
    const Phrase& first = phrases[i];
    size_t run = 1;
    while (i + run < phrases.size() && phrases[i + run].window == first.window &&
           phrases[i + run].text == first.text) {
      ++run;
    }
    const bool loop = run > 1 && ruledOut(spokenCharacters(charactersOf(first.text)) * run,
                                          first.t0, phrases[i + run - 1].t1);
    for (size_t j = 0; j < run; ++j) {
      Phrase& phrase = phrases[i + j];
      if (j > 0 && (loop || phrase.t1 <= phrase.t0)) {
        ++dropped;
      } else {
        kept.push_back(std::move(phrase));
      }
    }
    i += run;
  }
  phrases = std::move(kept);
  return dropped;
}

int64_t dropInventedSignOffs(std::vector<Phrase>& phrases) {
  // The threshold the decoding itself judges a window by.
  const float threshold = decodingSettings(1).no_speech_thold;
  const auto before = static_cast<int64_t>(phrases.size());
  std::erase_if(phrases, [&](const Phrase& phrase) {
    const bool speech = phrase.noSpeech < threshold && phrase.detected;
    return !speech && isInventedSignOff(phrase.text);
  });
  return before - static_cast<int64_t>(phrases.size());
}

}  // namespace

RepairedChunk repairTranscript(std::vector<Phrase> phrases) {
  joinSplitCharacters(phrases);
  for (Phrase& phrase : phrases) {
    phrase.text =
        util::trimWhitespaceAndNewlines(util::controlsAsSpaces(util::decodeUtf8(phrase.text)));
  }
  std::erase_if(phrases, [](const Phrase& phrase) { return phrase.text.empty(); });

  Mended mended;
  mended.shortened = keepLoopsInLinesOnce(phrases);
  mended.repeated = dropRepeatedLines(phrases);
  mended.invented = dropInventedSignOffs(phrases);
  return {std::move(phrases), mended};
}

}  // namespace sorafumi::speech
