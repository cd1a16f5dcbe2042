#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/document_name.h"

namespace sorafumi::job {

// The Markdown transcript of `input`: the heading shows the input's name without its last
// extension as one line of valid UTF-8 (ill-formed bytes as U+FFFD, control characters as
// spaces); the header names the link (when given) and the length (`duration` seconds); the
// transcript lines follow unchanged, one per line.
std::string documentText(const std::filesystem::path& input, const std::optional<std::string>& link,
                         double duration, const std::vector<std::string>& lines);

// Whether `text` is laid out as documentText() lays out a document of `input` (a link's when
// `fromLink`): the header line by line (the heading of `input`'s name, a length as hms() writes
// it), every line ended by a line feed. What the lines hold is not looked at.
bool laidOutAsDocument(std::string_view text, const std::filesystem::path& input, bool fromLink);

// Puts `text` in place as the claimed document (DocumentClaim::commit); when the record of the
// document's origin could not be kept, and the claim had not said so, one line says so. Throws
// as commit() does.
void commitDocument(DocumentClaim& claim, std::string_view text);

// Writes the transcript of `input` as the claimed document (commitDocument) and then
// prints the completion line with the whole seconds since `started`, when the job began; when
// the record of the document's origin could not be kept, and the claim had not said so, one
// line says so first. On failure the std::system_error goes on unchanged, nothing is printed,
// and a former document stays as it was.
void saveTranscript(DocumentClaim& claim, const std::filesystem::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started);

}  // namespace sorafumi::job
