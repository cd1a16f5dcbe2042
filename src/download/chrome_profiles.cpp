#include "download/chrome_profiles.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace sorafumi::download {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char foldCase(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// The run of digits starting at `at`, without its leading zeros; `at` moves past the run.
std::string_view digitRun(std::string_view text, size_t& at) {
  const size_t start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  std::string_view run = text.substr(start, at - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

// File-name order as people read it: ASCII letters without regard to case, and runs of digits
// by their value ("Profile 2" before "Profile 10"; "Profile 02" equal to "Profile 2"). Other
// bytes compare by value, which for UTF-8 is code-point order. Negative, zero or positive.
int naturalCompare(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = digitRun(a, i);
      const std::string_view y = digitRun(b, j);
      // Without leading zeros, the longer run is the larger number.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order < 0 ? -1 : 1;
      continue;
    }
    const unsigned char x = foldCase(a[i++]);
    const unsigned char y = foldCase(b[j++]);
    if (x != y) return x < y ? -1 : 1;
  }
  const bool aLeft = i < a.size(), bLeft = j < b.size();
  return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

// The same rules over names already listed, in listing order.
std::vector<std::string> orderProfiles(std::vector<std::string> listed) {
  std::vector<std::string> names;
  for (std::string& name : listed) {
    if (name == "Default" || name.starts_with("Profile ")) names.push_back(std::move(name));
  }
  if (names.empty()) return {"Default"};
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    if (a == "Default" || b == "Default") return a == "Default" && b != "Default";
    return naturalCompare(a, b) < 0;
  });
  return names;
}

}  // namespace

std::vector<std::string> chromeProfiles(const fs::path& chromeDir) {
  std::vector<std::string> listed;
  std::error_code error;
  for (fs::directory_iterator it(chromeDir, error), end; !error && it != end; it.increment(error)) {
    listed.push_back(it->path().filename().string());
  }
  // A folder that cannot be read to its end counts as one without profiles.
  if (error) listed.clear();
  return orderProfiles(std::move(listed));
}

}  // namespace sorafumi::download
