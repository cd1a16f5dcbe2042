#include "speech/heard_language.h"

#include <array>
#include <utility>

namespace sorafumi::speech {

// Japanese speech puts 0.99 or more on "ja" (base and large-v3-turbo on the real-model
// recordings), and a synthetic English voice 0.96 (base) and 0.999 (turbo) on "en"; below the
// bound lies room for accents and mixed speech, which pass without a line.
constexpr float kSure = 0.8f;

bool clearlyNotJapanese(const HeardLanguage& heard) {
  return !heard.code.empty() && heard.code != "ja" && heard.probability >= kSure;
}

std::string languageName(std::string_view code) {
  // The languages most often mistaken for a Japanese recording: the neighbours, and the ones a
  // Japanese user meets most in lectures and videos.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kNames{{
      {"en", "英語"},
      {"zh", "中国語"},
      {"ko", "韓国語"},
      {"fr", "フランス語"},
      {"de", "ドイツ語"},
      {"es", "スペイン語"},
      {"it", "イタリア語"},
      {"pt", "ポルトガル語"},
      {"ru", "ロシア語"},
      {"vi", "ベトナム語"},
      {"th", "タイ語"},
      {"id", "インドネシア語"},
  }};
  for (const auto& [known, name] : kNames) {
    if (known == code) return std::string(name);
  }
  return "言語コード " + std::string(code) + " の言語";
}

}  // namespace sorafumi::speech
