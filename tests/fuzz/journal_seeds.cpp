// Writes the journal target's first inputs into the folder it is given: journals as runs write
// them (through job::Journal), each once as the file's bytes and once as its records alone.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "job/journal.h"

namespace fs = std::filesystem;
using namespace sorafumi;

namespace {

// Must stay equal to kKey in journal_fuzz.cpp, which passes its own to readJournal with these
// bytes.
const std::string kKey = "input 1234:abcd\nstep 600\nrate 16000\nmodel x";
const std::string kAudio(64, 'a');

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// The records after the key's, each as [length, 2 bytes][payload], without their sums.
std::string recordsOf(const std::string& journal) {
  // A record's head: the length in 4 bytes, little-endian, then 8 characters of the length's sum
  // and 16 of the payload's.
  constexpr size_t head = 4 + 8 + 16;
  std::string records;
  bool key = true;
  for (size_t at = 0; at + head <= journal.size();) {
    size_t length = 0;
    for (size_t i = 0; i < 4; ++i)
      length |= static_cast<size_t>(static_cast<unsigned char>(journal[at + i])) << (8 * i);
    // The first record is skipped because the target frames the key's itself. A longer payload
    // wouldn't fit the 2-byte length; 300 is written as 0x2C 0x01.
    if (!key && length < 65536) {
      records += static_cast<char>(length & 0xFF);
      records += static_cast<char>(length >> 8);
      records += journal.substr(at + head, length);
    }
    key = false;
    at += head + length;
  }
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: journal_seeds FOLDER\n";
    return 2;
  }
  const fs::path out = argv[1];
  // No chunks; a character split across two phrases (E3, then 81 AF); and repeated text over two
  // chunks, the second's starts lying past 600 seconds.
  const std::vector<std::vector<job::RecordedChunk>> journals = {
      {},
      {{kAudio,
        {{1.25, 125, 300, "いち\xE3", 0, 0.0f, true},
         {2.5, 250, 400, "\x81\xAFに", 0, 0.5f, true}}}},
      {{kAudio, {{0, 0, 0, "はいはいはいはい", 0, 0.0f, true}}},
       {kAudio,
        {{601, 100, 200, "ご視聴ありがとうございました", 3, 0.96875f, false},
         {650, 5000, 5100, "ご視聴ありがとうございました", 3, 0.9f, false}}}},
  };
  int n = 0;
  for (const auto& chunks : journals) {
    for (const bool finished : {false, true}) {
      const fs::path work = out / "work";
      fs::remove_all(work);
      fs::path file;
      {
        // The inner block destroys the Journal before its file is read back, so the path is copied
        // out first.
        job::Journal journal(work, kKey);
        int64_t number = 1;
        for (const job::RecordedChunk& chunk : chunks) journal.record(number++, chunk);
        if (finished) journal.markFinished();
        file = journal.path();
      }
      const std::string bytes = readAll(file);
      // The target reads an odd first byte as "file's bytes" and an even one as "records".
      write(out / ("file-" + std::to_string(n)), "\x01" + bytes);
      // The zero byte needs the counted constructor, as a "\0" literal would append nothing.
      write(out / ("records-" + std::to_string(n)), std::string(1, '\0') + recordsOf(bytes));
      ++n;
    }
  }
  // Leaves only the seeds in the folder.
  fs::remove_all(out / "work");
  return 0;
}
