#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_download.h"

namespace sorafumi::speech {

// One file of a repository at one commit, as the hub states it: its size, and the SHA-256 of a
// file kept in LFS (the weights) or else git's id of it.
struct HubFile {
  std::string path;
  std::uintmax_t size = 0;
  std::string sha256;
  std::string gitId;
};

// A repository at one commit, with the files that matter of it.
struct HubSnapshot {
  std::string repository;  // owner/name
  std::string commit;      // 40 hexadecimal digits
  std::vector<HubFile> files;
};

// The hub's answers, read: the commit a revision names (/api/models/R/revision/REV), and the
// files of a commit's top folder (/api/models/R/tree/COMMIT). Throw Failure where the text is
// not such an answer.
std::string commitOfRevision(std::string_view json);
std::vector<HubFile> filesOfTree(std::string_view json);

// `repository` at `revision`, asked of the hub at `endpoint` (https://huggingface.co, or
// HF_ENDPOINT), with every file of its top folder. Throws Failure with the cause in the user's
// words where the hub cannot be reached, or refuses or does not know the repository.
HubSnapshot hubSnapshot(const std::string& endpoint, const std::string& repository,
                        const std::string& revision, const util::TransferOptions& options);

// Downloads `file` of `snapshot` to `destination` and keeps it only when it is the very file the
// hub stated: its size, and its SHA-256 or git id. The weights' transfer is shown on the live
// line. Throws Failure as above, and for a file that does not match.
void downloadHubFile(const std::string& endpoint, const HubSnapshot& snapshot, const HubFile& file,
                     const std::filesystem::path& destination,
                     const util::TransferOptions& options);

}  // namespace sorafumi::speech
