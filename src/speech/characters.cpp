#include "speech/characters.h"

namespace sorafumi::speech {

bool isSilent(char32_t c) {
  if (c < 0x80) {
    return !((c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'));
  }
  return (c >= 0x80 && c <= 0xBF) ||      // Latin-1 controls and signs
         (c >= 0x2000 && c <= 0x206F) ||  // …, ‥, dashes, quotes
         (c >= 0x2190 && c <= 0x2BFF) ||  // arrows, shapes, ♪
         (c >= 0x3000 && c <= 0x303F && c != U'々' && c != U'〆' && c != U'〇') || c == U'・' ||
         (c >= 0xFF01 && c <= 0xFF0F) ||  // full-width ！＂＃…／
         (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
         (c >= 0xFF5B && c <= 0xFF65) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD;
}

bool isJapanese(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) ||  // the ideographic space and marks, kana
         (c >= 0x31F0 && c <= 0x31FF) ||  // small katakana
         (c >= 0x3400 && c <= 0x4DBF) ||  // ideographs, extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // ideographs
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width and half-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // ideographs, extensions B and later
}

bool endsSentence(char32_t c) {
  return c == U'。' || c == U'？' || c == U'！' || c == U'?' || c == U'!';
}

bool isMark(char32_t c) {
  return endsSentence(c) || c == U'、';
}

}  // namespace sorafumi::speech
