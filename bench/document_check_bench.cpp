// What knowing a document by its bytes costs, for document-check-bench.sh: the claim on a
// document's name when a document of another input stands there (its bytes read and hashed,
// its records looked up, then the next name claimed), against the claim of a name where nothing
// stands. Prints the time of each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "document/claim.h"
#include "util/file_identity.h"

namespace fs = std::filesystem;
using sorafumi::document::claimDocument;
using sorafumi::document::DocumentClaim;

namespace {

using Clock = std::chrono::steady_clock;

sorafumi::document::NamingRules laterRun(const fs::path& origins) {
  return {{}, sorafumi::util::fileClockNow() + std::chrono::seconds(1), origins};
}

double millisecondsPerClaim(const fs::path& outDir, const fs::path& origins, int rounds) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i)
    claimDocument(outDir / "b" / "talk.wav", outDir, laterRun(origins));
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: document_check_bench FOLDER BYTES ROUNDS\n");
    return 2;
  }
  const fs::path folder = argv[1];
  const size_t bytes = std::strtoull(argv[2], nullptr, 10);
  const int rounds = std::atoi(argv[3]);
  fs::remove_all(folder);
  for (const char* name : {"with", "without"}) fs::create_directories(folder / name);
  std::string text;
  while (text.size() < bytes)
    text += "[0:00:01] 今日は良い天気です。会議は午後三時に始まります。\n";
  text.resize(bytes);
  DocumentClaim made =
      claimDocument(folder / "a" / "talk.wav", folder / "with", laterRun(folder / "origins"));
  made.commit(text);
  const double with = millisecondsPerClaim(folder / "with", folder / "origins", rounds);
  const double without = millisecondsPerClaim(folder / "without", folder / "origins", rounds);
  std::printf(
      "claim beside another input's document of %zu bytes: %.2f ms; with nothing there: "
      "%.2f ms; the content check: %.2f ms (%d rounds)\n",
      bytes, with, without, with - without, rounds);
}
