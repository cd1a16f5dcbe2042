// What the journal costs a chunk: records chunks of a realistic size (about 200 lines of ten
// minutes of speech) into a journal in the given folder and prints the time per record, which
// is made durable on disk (fdatasync) before the chunk's progress line. For resume-bench.sh.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "job/journal.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: journal_bench FOLDER RECORDS\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const int records = std::stoi(argv[2]);
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back(
        "[0:" + std::to_string(10 + i % 50) +
        ":00] 今日は良い天気です。会議は午後三時に始まります。資料を確認してください。");
  }
  sorafumi::job::Journal journal(folder, "journal bench " + std::to_string(records));
  const auto start = std::chrono::steady_clock::now();
  for (int n = 1; n <= records; ++n) journal.record(n, lines);
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("%d records of %zu lines: %.0f us per record (%.1f KB each)\n", records, lines.size(),
              spent.count() / records,
              static_cast<double>(std::filesystem::file_size(journal.path())) / records / 1024);
  journal.remove();
  return 0;
}
