#pragma once

// What the recogniser's tests share: model files by fixture name, and the shape of a line.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "document/transcript_line.h"
#include "speech/chunk_text.h"
#include "speech/speech_recogniser.h"
#include "support/temp_dir.h"
#include "support/wav.h"
#include "util/text.h"

namespace recogniser_support {

using sorafumi::speech::SpeechModelFiles;

// One engine thread: test programs run beside each other, and the engine's threads spin while
// they wait for each other, so more threads than free processors slow a test a hundredfold.
constexpr int kThreads = 1;
constexpr sorafumi::speech::DecodingShare kShare{1, kThreads};

// 16-bit samples as the recogniser hears them.
inline std::vector<float> heard(const std::vector<int16_t>& samples) {
  std::vector<float> floats;
  for (const int16_t s : samples) floats.push_back(static_cast<float>(s) / 32768.0f);
  return floats;
}

inline SpeechModelFiles files(const std::string& model, const std::string& vad = "") {
  SpeechModelFiles f;
  f.model = fixturePath(model);
  if (!vad.empty()) f.vad = fixturePath(vad);
  return f;
}

// The document's lines of a repaired chunk's phrases, as a job writes them.
inline std::vector<std::string> linesOf(const sorafumi::speech::RepairedChunk& repaired) {
  std::vector<std::string> lines;
  for (const sorafumi::speech::Phrase& phrase : repaired.phrases) {
    lines.push_back(sorafumi::document::transcriptLine(phrase.start, phrase.text));
  }
  return lines;
}

// Each line is "[h:mm:ss] phrase" with valid, trimmed text and a time within
// [offset, offset + length]; returns the times in seconds.
inline std::vector<long> checkLines(const std::vector<std::string>& lines, long offset,
                                    long length) {
  static const std::regex shape(R"(\[(\d+):([0-5]\d):([0-5]\d)\] (.+))");
  std::vector<long> times;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, shape));
    if (m.empty()) continue;
    const std::string phrase = m[4];
    EXPECT_EQ(phrase, sorafumi::util::trimWhitespaceAndNewlines(phrase));
    EXPECT_EQ(phrase, sorafumi::util::decodeUtf8(phrase));
    const long t = std::stol(m[1]) * 3600 + std::stol(m[2]) * 60 + std::stol(m[3]);
    EXPECT_GE(t, offset);
    EXPECT_LE(t, offset + length);
    times.push_back(t);
  }
  return times;
}

}  // namespace recogniser_support
