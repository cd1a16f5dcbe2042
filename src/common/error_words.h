#pragma once

#include <exception>
#include <string>
#include <system_error>

namespace sorafumi {

// The one translation of the platform's errors into the user's words: what a system error
// means, in Japanese, with what it touched, so that no English text of the C library reaches
// the console.

// What `code` (an errno value of the generic or system category) means for the user, such as
// "名前が長すぎます" or "空き容量が足りません"; a code without words of its own gives its number.
std::string causeInWords(const std::error_code& code);

// `error` as the user is told it: a Failure's message; a platform error as the path it names
// (both paths of a filesystem_error), "：" and causeInWords(); anything else as it describes
// itself.
std::string errorInWords(const std::exception& error);

}  // namespace sorafumi
