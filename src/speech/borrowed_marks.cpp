#include "speech/borrowed_marks.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "speech/characters.h"
#include "util/text.h"

namespace sorafumi::speech {

namespace {

// One character of a decode's text, where it stands among the segments.
struct Unit {
  size_t segment = 0;
  size_t byte = 0;  // where it begins in its segment's text
  std::string_view text;
  std::string marks;  // the marks written after it, before the next character
};

// The characters of the segments' text in order, spaces and marks left out, each with the
// marks that follow it; bytes that begin no character stand alone.
std::vector<Unit> unitsOf(std::span<const DecodedSegment> segments) {
  std::vector<Unit> units;
  for (size_t s = 0; s < segments.size(); ++s) {
    const std::string_view text = segments[s].phrase.text;
    for (size_t at = 0; at < text.size();) {
      const util::Utf8Char c = util::utf8At(text, at);
      const std::string_view bytes = text.substr(at, c.length);
      if (c.wellFormed && isMark(c.value)) {
        if (!units.empty()) units.back().marks += bytes;
      } else if (!(c.wellFormed && c.value == U' ')) {
        units.push_back({s, at, bytes, {}});
      }
      at += c.length;
    }
  }
  return units;
}

// The pairs of equal characters that an alignment of `b` with `a` of fewest edits keeps, and
// the edits it takes. Characters of `a` before or after all of `b` cost nothing: a decode after
// a prompt can leave out the phrase a piece begins with, and that phrase then has no marks to
// borrow, but the rest can.
struct Alignment {
  std::vector<std::pair<size_t, size_t>> kept;
  size_t edits = 0;
};

Alignment align(const std::vector<Unit>& a, const std::vector<Unit>& b) {
  const size_t n = a.size();
  const size_t m = b.size();
  // cost[i][j]: the fewest edits from b's first j characters to a's first i.
  std::vector<size_t> cost((n + 1) * (m + 1));
  const auto at = [&](size_t i, size_t j) -> size_t& { return cost[i * (m + 1) + j]; };
  for (size_t i = 0; i <= n; ++i) at(i, 0) = 0;
  for (size_t j = 0; j <= m; ++j) at(0, j) = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t diagonal = at(i - 1, j - 1) + (a[i - 1].text == b[j - 1].text ? 0 : 1);
      at(i, j) = std::min({diagonal, at(i - 1, j) + 1, at(i, j - 1) + 1});
    }
  }
  size_t end = n;
  for (size_t i = 0; i <= n; ++i)
    if (at(i, m) < at(end, m)) end = i;
  Alignment alignment{{}, at(end, m)};
  for (size_t i = end, j = m; i > 0 && j > 0;) {
    const bool same = a[i - 1].text == b[j - 1].text;
    if (at(i, j) == at(i - 1, j - 1) + (same ? 0 : 1)) {
      if (same) alignment.kept.emplace_back(i - 1, j - 1);
      --i;
      --j;
    } else if (at(i, j) == at(i - 1, j) + 1) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(alignment.kept.begin(), alignment.kept.end());
  return alignment;
}

}  // namespace

bool runsOnUnmarked(std::span<const DecodedSegment> segments) {
  int run = 0;
  for (const Unit& unit : unitsOf(segments)) {
    if (++run >= kUnmarkedRun) return true;
    if (!unit.marks.empty()) run = 0;
  }
  return false;
}

std::optional<std::vector<DecodedSegment>> withMarksOf(std::span<const DecodedSegment> plain,
                                                       std::span<const DecodedSegment> marked) {
  const std::vector<Unit> a = unitsOf(plain);
  const std::vector<Unit> b = unitsOf(marked);
  const Alignment alignment = align(a, b);
  if (alignment.kept.empty() || alignment.edits * 10 > alignment.kept.size()) return std::nullopt;

  std::vector<DecodedSegment> segments(plain.begin(), plain.end());
  bool added = false;
  // From the end, so that each insertion leaves the bytes of those still to come where they are.
  for (auto pair = alignment.kept.rbegin(); pair != alignment.kept.rend(); ++pair) {
    const Unit& mine = a[pair->first];
    const std::string& marks = b[pair->second].marks;
    if (marks.empty() || !mine.marks.empty()) continue;
    DecodedSegment& segment = segments[mine.segment];
    const size_t after = mine.byte + mine.text.size();
    segment.phrase.text.insert(after, marks);
    // The token that holds the character now holds its marks too.
    for (TokenTime& token : segment.tokens)
      if (token.byte >= after) token.byte += marks.size();
    added = true;
  }
  if (!added) return std::nullopt;
  return segments;
}

}  // namespace sorafumi::speech
