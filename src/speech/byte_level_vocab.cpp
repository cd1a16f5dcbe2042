#include "speech/byte_level_vocab.h"

#include <algorithm>
#include <array>
#include <map>
#include <nlohmann/json.hpp>

#include "common/failure.h"
#include "speech/json_numbers.h"
#include "util/text.h"

namespace sorafumi::speech {

namespace {

// GPT-2's table: the printable bytes stand for themselves, each other byte, in order, for the
// characters from U+0100 on.
std::array<int, 324> byteOfCharacter() {
  std::array<int, 324> table{};
  table.fill(-1);
  const auto printable = [](int b) {
    return (b >= '!' && b <= '~') || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
  };
  int next = 256;
  for (int b = 0; b < 256; ++b) table[static_cast<size_t>(printable(b) ? b : next++)] = b;
  return table;
}

[[noreturn]] void unlike(const std::filesystem::path& file, const std::string& why) {
  throw Failure(file.string() + " は Whisper のトークナイザーではありません（" + why + "）");
}

}  // namespace

std::vector<std::string> textTokens(std::string_view vocabJson, int64_t vocabularySize,
                                    const std::filesystem::path& file) {
  static const std::array<int, 324> table = byteOfCharacter();
  std::map<int64_t, std::string> byId;
  try {
    const nlohmann::json vocab = nlohmann::json::parse(vocabJson);
    if (!vocab.is_object()) unlike(file, "JSON のオブジェクトではありません");
    for (const auto& [token, id] : vocab.items()) {
      const std::optional<int64_t> number = wholeNumberOf(id);
      if (!number || *number < 0) unlike(file, "番号が整数ではありません");
      if (!byId.emplace(*number, token).second) unlike(file, "番号が重なっています");
    }
  } catch (const nlohmann::json::exception& error) {
    unlike(file, error.what());
  }

  std::vector<std::string> tokens;
  for (const auto& [id, token] : byId) {
    if (id >= vocabularySize) break;
    if (token.starts_with("<|") && token.ends_with("|>")) continue;
    // The engine numbers the text tokens by their place in its file.
    if (id != static_cast<int64_t>(tokens.size())) {
      unlike(file, "トークンの番号 " + std::to_string(tokens.size()) + " がありません");
    }
    std::string bytes;
    for (size_t at = 0; at < token.size();) {
      const util::Utf8Char c = util::utf8At(token, at);
      if (!c.wellFormed || c.value >= table.size() || table[c.value] < 0) {
        unlike(file, "バイトの表にない文字があります");
      }
      bytes += static_cast<char>(table[c.value]);
      at += c.length;
    }
    tokens.push_back(std::move(bytes));
  }
  return tokens;
}

}  // namespace sorafumi::speech
