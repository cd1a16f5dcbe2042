#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::document {

// The Markdown transcript of `input`: the heading shows the input's name without its last
// extension as one line of valid UTF-8 (ill-formed bytes as U+FFFD, control characters as
// spaces); the header names the link (when given), the length (`duration` seconds) and the
// model that wrote it (when `model` is not empty, as one line of valid text); the transcript
// lines follow unchanged, one per line, each after a blank line.
std::string documentText(const std::filesystem::path& input, const std::optional<std::string>& link,
                         double duration, const std::string& model,
                         const std::vector<std::string>& lines);

// Whether `text` is laid out as documentText() lays out a document of `input` (a link's when
// `fromLink`): the header line by line (the heading of `input`'s name, a length as hms() writes
// it, the model's line where there is one: earlier releases wrote none), every line ended by a
// line feed. What the lines hold is not looked at, nor whether blank
// lines part them (earlier releases wrote them one after another).
bool laidOutAsDocument(std::string_view text, const std::filesystem::path& input, bool fromLink);

}  // namespace sorafumi::document
