/*
 * Builds the names of documents and of the hidden files beside them, and recognises those names
 * again. documentBase() undoes documentPath(), and isClaim() accepts what claimBeside() makes;
 * each pair shares its constants, so a change to one side's pattern must be made in the other. The
 * functions work on names alone and do not look at the disk.
 */
#include "document/name.h"

#include <algorithm>

#include "common/program_name.h"
#include "util/atomic_file.h"
#include "util/sha256.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

const std::string kTemporaryPrefix = std::string(".") + kProgramName + "-";

namespace {

const std::string kSuffix = "_文字起こし";

constexpr size_t kClaimDigits = 16;
constexpr std::string_view kClaimSuffix = ".claim";

// claimBeside()'s names.
bool isClaim(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kClaimDigits + kClaimSuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kClaimSuffix)) {
    return false;
  }
  return name.substr(kTemporaryPrefix.size(), kClaimDigits).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

// Accepts only what std::to_string writes for a positive number, so "02" is refused.
bool isNumber(std::string_view digits) {
  return !digits.empty() && digits.front() != '0' &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

fs::path documentPath(const fs::path& input, const fs::path& outDir,
                      const std::set<fs::path>& taken) {
  // stem() drops the last extension only: talk.final.mp4 gives talk.final.
  const std::string base = input.stem().string() + kSuffix;
  fs::path destination = outDir / (base + ".md");
  // Counting starts at 2 because the plain name is the first of the series.
  for (int n = 2; taken.contains(destination); ++n) {
    destination = outDir / (base + "_" + std::to_string(n) + ".md");
  }
  return destination;
}

std::optional<std::string> documentBase(std::string name) {
  if (!name.ends_with(".md")) return std::nullopt;
  name.resize(name.size() - 3);
  const size_t underscore = name.rfind('_');
  // For "talk_文字起こし_3" this cuts "_3"; in "talk_文字起こし" the tail is no number and stays. A tail of
  // "_1" stays too, and so fails the suffix test below.
  if (underscore != std::string::npos && isNumber(std::string_view(name).substr(underscore + 1)) &&
      name.substr(underscore + 1) != "1") {
    name.resize(underscore);
  }
  // A name that is the suffix alone has no input name in front of it.
  if (!name.ends_with(kSuffix) || name.size() == kSuffix.size()) return std::nullopt;
  return name.substr(0, name.size() - kSuffix.size());
}

bool isDocumentTemporary(const std::string& name) {
  return util::isAtomicTemporary(name, kTemporaryPrefix) || isClaim(name);
}

fs::path claimBeside(const fs::path& folder, std::string_view key) {
  return folder / (kTemporaryPrefix + util::sha256OfBytes(key).substr(0, kClaimDigits) +
                   std::string(kClaimSuffix));
}

}  // namespace sorafumi::document
