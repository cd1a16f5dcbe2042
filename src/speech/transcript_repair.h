#pragma once

#include <string_view>
#include <vector>

#include "speech/chunk_text.h"

namespace sorafumi::speech {

// The repair of what Whisper-family engines are known to get wrong. It changes the engine's
// words only on evidence that no person could have said them; where unsure, it keeps them.
// README ("Quality") says why each rule exists, with its sources.

// Faster than this no one speaks. Conversation runs at 6 to 8 morae a second and fast speech at
// 9 to 10 (NTT's Electrical Communication Laboratory: 6-7 and 9-10 kana a second); the fastest
// broadcast speech NHK measured, baseball commentary at its peak, at 2.4 times the news pace of
// 300-400 characters a minute, 12 to 16 a second; and written Japanese takes at most about one
// character per mora. README ("Quality") gives the sources. Characters that are not pronounced
// (white space, punctuation, symbols) do not count.
inline constexpr double kMostCharactersPerSecond = 20;

// One chunk's phrases, in order, as the transcript shows them (document::transcriptLine makes
// each one's line), and what was changed on the way:
// 1. split characters: the engine's tokens are bytes, so a character can begin at the end of
//    one segment and end at the start of the next of the same window; its last bytes are moved
//    back, so that it comes out whole on the line of its first byte. Bytes that no position
//    makes whole become U+FFFD;
// 2. texts that are each one line of the document: valid UTF-8 (bytes that are not become
//    U+FFFD), each control character inside a space, and no white space or newline at either
//    end; phrases left empty go;
// 3. a loop inside a line is kept once, only where it could not have been spoken in the
//    segment's time: a unit of two or more different characters repeated back to back more
//    than ten times; or, in a segment of zero length or whose text runs faster than
//    kMostCharactersPerSecond, any unit repeated three times or more, a run of one character
//    ("フフフ") included. A unit of digits is a number and never a loop;
// 4. consecutive lines with the same text in one decoding window (lines of different windows
//    are independent results, never a loop) keep their first where, together, they run faster
//    than kMostCharactersPerSecond over their span; otherwise only those of zero length go;
// 5. a line whose whole text is a sign-off the engine is known to invent on non-speech
//    (isInventedSignOff) is dropped where the engine heard no speech: its no-speech
//    probability at or above the decoding's threshold, or no detected speech under it. The
//    same words in speech stay.
RepairedChunk repairTranscript(std::vector<Phrase> phrases);

// Whether `text`, with white space and punctuation at either end left out, is one of the
// sign-offs the engine is known to invent over silence or music (invented_sign_offs.cpp).
bool isInventedSignOff(std::string_view text);

}  // namespace sorafumi::speech
