// The journal reader on any bytes, and the repair and the console's arithmetic on whatever it
// lets through: a journal lies in the user's state folder, where anything can replace it.
//
// The first byte chooses how the rest is taken. Odd: as the file's bytes. Even: as records
// ([length, 2 bytes little-endian][payload]) that this target frames with their lengths'
// and payloads' sums after the record of the job's key, so that the fuzzer reaches what a
// record holds instead of spending itself on sums it cannot guess.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/hms.h"
#include "fuzz_check.h"
#include "job/journal.h"
#include "speech/transcript_repair.h"
#include "util/sha256.h"

using namespace sorafumi;

namespace {

const std::string kKey = "input 1234:abcd\nstep 600\nrate 16000\nmodel x";

std::string framed(std::string_view payload) {
  std::string length;
  for (int i = 0; i < 4; ++i) length += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  return length + util::sha256OfBytes(length).substr(0, 8) +
         util::sha256OfBytes(payload).substr(0, 16) + std::string(payload);
}

std::string journalOfRecords(std::string_view records) {
  std::string bytes = framed("sorafumi journal 4\n" + kKey);
  while (records.size() >= 2) {
    const size_t length = static_cast<unsigned char>(records[0]) |
                          static_cast<size_t>(static_cast<unsigned char>(records[1])) << 8;
    records.remove_prefix(2);
    const std::string_view payload = records.substr(0, length);
    records.remove_prefix(payload.size());
    bytes += framed(payload);
  }
  return bytes;
}

// What readJournal promises of every phrase it yields.
void checkPhrase(const speech::Phrase& phrase, int64_t number) {
  // A chunk after the first can begin up to five seconds before its boundary.
  const double earliest = number == 1 ? 0 : static_cast<double>(number - 1) * 600 - 5;
  FUZZ_CHECK(std::isfinite(phrase.start) && phrase.start >= earliest &&
             phrase.start <= static_cast<double>(number) * 600);
  FUZZ_CHECK(phrase.t0 >= 0 && phrase.t0 <= 123'000 && phrase.t1 >= 0 && phrase.t1 <= 123'000);
  FUZZ_CHECK(phrase.window >= 0 && phrase.noSpeech >= 0 && phrase.noSpeech <= 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string bytes = (data[0] & 1) ? std::string(rest) : journalOfRecords(rest);

  const job::JournalContents contents = job::readJournal(bytes, kKey);
  FUZZ_CHECK(contents.wholeBytes <= bytes.size());
  if (contents.damaged) {
    FUZZ_CHECK(contents.chunks.empty() && !contents.finished && contents.wholeBytes == 0);
    return 0;
  }
  // What a run keeps of the file (it cuts off a torn end) reads the same.
  const job::JournalContents kept = job::readJournal(bytes.substr(0, contents.wholeBytes), kKey);
  FUZZ_CHECK(!kept.damaged && kept.chunks == contents.chunks &&
             kept.finished == contents.finished && kept.wholeBytes == contents.wholeBytes);

  for (const auto& [number, chunk] : contents.chunks) {
    FUZZ_CHECK(number >= 1);
    for (const speech::Phrase& phrase : chunk.phrases) {
      checkPhrase(phrase, number);
      hms(phrase.start);
    }
    const speech::RepairedChunk repaired = speech::repairTranscript(chunk.phrases);
    FUZZ_CHECK(repaired.phrases.size() <= chunk.phrases.size());
  }
  return 0;
}
