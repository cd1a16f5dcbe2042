// The repair of the transcript on any phrases: any times, windows, probabilities and bytes,
// whatever an engine or a journal could hand it. Every phrase it keeps is UTF-8, and its line
// in the document one line.
#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/transcript_line.h"
#include "fuzz_check.h"
#include "speech/transcript_repair.h"
#include "util/text.h"

using namespace sorafumi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<speech::Phrase> phrases;
  while (in.remaining_bytes() > 0 && phrases.size() < 64) {
    speech::Phrase phrase;
    // Times as any bits: NaN and the infinities too, or small numbers near one another, where
    // the repair's evidence lies.
    const bool near = in.ConsumeBool();
    phrase.start = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
    phrase.t0 =
        near ? in.ConsumeIntegralInRange<int64_t>(-10, 3000) : in.ConsumeIntegral<int64_t>();
    phrase.t1 = near ? phrase.t0 + in.ConsumeIntegralInRange<int64_t>(-10, 3000)
                     : in.ConsumeIntegral<int64_t>();
    phrase.window = in.ConsumeIntegralInRange<int64_t>(-1, 3);
    phrase.noSpeech = std::bit_cast<float>(in.ConsumeIntegral<uint32_t>());
    phrase.detected = in.ConsumeBool();
    phrase.text = in.ConsumeRandomLengthString(256);
    phrases.push_back(std::move(phrase));
  }
  const speech::RepairedChunk repaired = speech::repairTranscript(phrases);
  const speech::Mended& mended = repaired.mended;
  FUZZ_CHECK(repaired.phrases.size() <= phrases.size());
  FUZZ_CHECK(mended.shortened >= 0 && mended.repeated >= 0 && mended.invented >= 0);
  FUZZ_CHECK(static_cast<int64_t>(repaired.phrases.size()) + mended.repeated + mended.invented <=
             static_cast<int64_t>(phrases.size()));
  for (const speech::Phrase& phrase : repaired.phrases) {
    FUZZ_CHECK(!phrase.text.empty() && util::decodeUtf8(phrase.text) == phrase.text);
    const std::string line = document::transcriptLine(phrase.start, phrase.text);
    FUZZ_CHECK(line.starts_with("[") && line.find("] ") != std::string::npos);
    FUZZ_CHECK(line.find('\n') == std::string::npos && util::decodeUtf8(line) == line);
    FUZZ_CHECK(util::controlsAsSpaces(phrase.text) == phrase.text);
    FUZZ_CHECK(util::trimWhitespaceAndNewlines(phrase.text) == phrase.text);
  }
  return 0;
}
