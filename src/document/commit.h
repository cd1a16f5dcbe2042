#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "document/claim.h"

namespace sorafumi::document {

// The work a completion line reports: the document's lines, and when the job began.
struct Work {
  size_t lines = 0;
  std::chrono::steady_clock::time_point started;
};

// Puts `text` in place as the claimed document (DocumentClaim::commit); when the record of the
// document's origin could not be kept, and the claim had not said so, one line says so. Then
// says the completion line: "✅ 保存しました：" and the document's place, or, for a document
// made for the machine the input came from, "✅ 文字にしました：" and `stagedAs`, the input as
// typed there (a path here would mean nothing where it is placed); with `work`, its lines and
// the whole seconds since it began. On failure the std::system_error goes on unchanged, nothing
// is said, and a former document stays as it was.
void commitAndAnnounce(DocumentClaim& claim, std::string_view text,
                       const std::optional<std::string>& stagedAs, const std::optional<Work>& work);

}  // namespace sorafumi::document
