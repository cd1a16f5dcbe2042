#pragma once

#include <string_view>

namespace sorafumi {

// Writes `line` and a line feed to standard output as one write, then flushes, so that each
// line reaches the terminal when it is said. The only way the program writes to the console.
// Control characters in `line` (a line feed or a tab in a file name, a terminal's escape
// sequence, U+0080 to U+009F) are shown escaped, as \n, \t, \r, \x1b or \u0085, so that a
// name never breaks one line into two or steers the terminal. Bytes that are not UTF-8 are
// shown as U+FFFD, one for each ill-formed sequence, as the document's heading shows them;
// well-formed text goes out byte for byte.
void say(std::string_view line);

// Says `text`, which spans lines by design (help, a message of several lines), one line at a
// time: each piece between line feeds as say() says it.
void sayLines(std::string_view text);

}  // namespace sorafumi
