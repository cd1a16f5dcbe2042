#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::speech {

// The text tokens of a byte-level BPE tokenizer's vocab.json (GPT-2's, which Whisper's is), as
// the bytes each stands for, in the order of their ids: those below `vocabularySize` that are
// not special ("<|...|>"; the engine makes those itself). vocab.json writes each byte as a
// printable character of a fixed table. Throws Failure naming `file` where the text is not a
// JSON object of ids, the text tokens' ids have gaps, or a token holds a character outside that
// table: the tokenizer is of another kind.
std::vector<std::string> textTokens(std::string_view vocabJson, int64_t vocabularySize,
                                    const std::filesystem::path& file);

}  // namespace sorafumi::speech
