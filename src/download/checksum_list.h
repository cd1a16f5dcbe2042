#pragma once

#include <string>
#include <string_view>

namespace sorafumi::download {

// The digest that a release's checksum list gives for `assetName`: the first word (pieces cut
// at U+0020 only, empty pieces dropped) of the first non-empty line that ends with a space and
// the asset name, compared exactly, and holds a word (for an empty name, a line of spaces ends
// so and has none), a carriage return at its end taken for part of the line end. Empty when no
// line matches. `list` is decoded text; the
// digest comes back as written, so a caller comparing it with a lowercase digest rejects any
// other spelling.
std::string expectedDigest(std::string_view list, std::string_view assetName);

}  // namespace sorafumi::download
