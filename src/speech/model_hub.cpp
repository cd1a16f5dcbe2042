/*
 * Asks the hub's HTTP API what a revision holds and fetches single files of it. hubSnapshot
 * resolves the revision to a commit, then lists that commit, and downloadHubFile builds its URL
 * from the same commit, so a branch that moves meanwhile cannot mix files of two commits. The size
 * and hash from the listing are what each download is later checked against. Errors of JSON,
 * transfer and HTTP status are turned into Failure, with text meant for the user.
 */
#include "speech/model_hub.h"

#include <nlohmann/json.hpp>

#include "common/failure.h"
#include "common/verified_download.h"
#include "speech/json_numbers.h"
#include "util/atomic_file.h"
#include "util/git_blob_id.h"

namespace sorafumi::speech {

namespace {

// Lower-case digits only, and exactly `length` of them. For a commit this also means that the text
// put into URLs, and cut to 12 characters for file names, holds nothing but hex digits.
bool isHex(std::string_view text, size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Being noreturn lets commitOfRevision end in its catch block without a return value. The Failure
// is not a JSON exception, so the catch blocks around the callers let it through.
[[noreturn]] void unreadable(const std::string& what) {
  throw Failure("Hugging Face の答えが読めません（" + what + "）");
}

std::string cannotGet(const std::string& repository) {
  return "Hugging Face から " + repository + " を取得できませんでした：";
}

// The cause of a refused request, with what the user can do.
std::string refusal(long status) {
  const std::string answered = "サーバーが HTTP " + std::to_string(status) + " を返しました。";
  if (status == 401 || status == 403 || status == 404) {
    return answered +
           "このリポジトリはないか、いまこの場所からは手に入りません。名前を確かめるか、"
           "モデルのファイルかフォルダを手に入れて SORAFUMI_MODEL で指定してください";
  }
  return answered + "しばらくしてから、もう一度実行してください";
}

// Gives back a body only for status 200. A transfer that broke and a server that refused arrive by
// different ways, an exception and `status`, and get different wording.
std::string textOf(const std::string& url, const std::string& repository,
                   const util::TransferOptions& options) {
  long status = 0;
  std::string body;
  try {
    body = util::downloadToMemory(url, options, &status);
  } catch (const util::TransferError& error) {
    throw Failure(cannotGet(repository) + transferCause(error));
  }
  if (status != 200) throw Failure(cannotGet(repository) + refusal(status));
  return body;
}

}  // namespace

std::string commitOfRevision(std::string_view json) {
  try {
    const nlohmann::json answer = nlohmann::json::parse(json);
    const auto commit = answer.at("sha").get<std::string>();
    if (!isHex(commit, 40)) unreadable("コミットが 40 桁の16進数ではありません");
    return commit;
  } catch (const nlohmann::json::exception& error) {
    unreadable(error.what());
  }
}

std::vector<HubFile> filesOfTree(std::string_view json) {
  std::vector<HubFile> files;
  try {
    // An answer of another shape, such as an error object, fails at at() or get() and ends in
    // unreadable(). An empty list is accepted and gives no files.
    for (const nlohmann::json& entry : nlohmann::json::parse(json)) {
      if (entry.at("type").get<std::string>() != "file") continue;
      HubFile file;
      file.path = entry.at("path").get<std::string>();
      const std::optional<int64_t> bytes = wholeNumberOf(entry.at("size"));
      if (!bytes || *bytes < 0) unreadable(file.path + " の大きさが正しくありません");
      file.size = static_cast<std::uintmax_t>(*bytes);
      // For a file in LFS, git itself stores only a small pointer, so the outer oid would not
      // match the downloaded content. Exactly one of sha256 and gitId is set, and downloadHubFile
      // picks its check by which one it is.
      if (entry.contains("lfs")) {
        file.sha256 = entry.at("lfs").at("oid").get<std::string>();
        if (!isHex(file.sha256, 64)) unreadable(file.path + " の SHA-256 が正しくありません");
      } else {
        file.gitId = entry.at("oid").get<std::string>();
        if (!isHex(file.gitId, 40)) unreadable(file.path + " の id が正しくありません");
      }
      files.push_back(std::move(file));
    }
  } catch (const nlohmann::json::exception& error) {
    unreadable(error.what());
  }
  return files;
}

HubSnapshot hubSnapshot(const std::string& endpoint, const std::string& repository,
                        const std::string& revision, const util::TransferOptions& options) {
  HubSnapshot snapshot{repository, {}, {}};
  const std::string api = endpoint + "/api/models/" + repository;
  snapshot.commit = commitOfRevision(textOf(api + "/revision/" + revision, repository, options));
  snapshot.files = filesOfTree(textOf(api + "/tree/" + snapshot.commit, repository, options));
  return snapshot;
}

void downloadHubFile(const std::string& endpoint, const HubSnapshot& snapshot, const HubFile& file,
                     const std::filesystem::path& destination,
                     const util::TransferOptions& options) {
  const std::string url =
      endpoint + "/" + snapshot.repository + "/resolve/" + snapshot.commit + "/" + file.path;
  const std::string what = snapshot.repository + " の " + file.path;
  // Built before the transfer because three places below throw it: a rejected LFS download, a body
  // over the limit, and a wrong size or git id.
  const Failure mismatch("ダウンロードした " + what +
                         " が Hugging Face の示すものと一致しません（大きさかハッシュが違います）。"
                         "使わずに消しました");
  if (!file.sha256.empty()) {
    try {
      downloadVerified({.url = url,
                        .destination = destination,
                        .size = file.size,
                        .sha256 = [&] { return file.sha256; }},
                       options);
    } catch (const util::TransferError& error) {
      throw Failure(cannotGet(what) + transferCause(error));
    } catch (const RejectedDownload& rejected) {
      if (rejected.mismatch()) throw mismatch;
      throw Failure(cannotGet(what) + refusal(rejected.status()));
    }
    return;
  }
  // A file without a SHA-256 is held in memory whole, since its git id is computed from the body.
  // The listed size caps the transfer.
  util::TransferOptions limits = options;
  limits.maxBytes = file.size;
  long status = 0;
  std::string body;
  try {
    body = util::downloadToMemory(url, limits, &status);
  } catch (const util::TransferError& error) {
    // Longer than the file stated: it cannot be that file.
    if (error.kind() == util::TransferError::Kind::tooLarge) throw mismatch;
    throw Failure(cannotGet(what) + transferCause(error));
  }
  if (status != 200) throw Failure(cannotGet(what) + refusal(status));
  // Checked before anything is written, so a body that does not match leaves `destination` as it
  // was.
  if (body.size() != file.size || util::gitBlobId(body) != file.gitId) throw mismatch;
  util::writeFileAtomically(destination, body, ".sorafumi-hub-");
}

}  // namespace sorafumi::speech
