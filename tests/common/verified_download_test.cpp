/*
 * Downloads from a local HTTP server into a temporary folder and checks what is left on disk and
 * how the call ended. The first test runs a table of responses through downloadVerified, turning
 * its return or the exception it throws into an Ending that can be compared with the expected one.
 * Each case starts with an earlier file at the destination, so both replacement and preservation
 * show. The second test checks permission bits under a strict umask, which is state of the whole
 * process and so has to be put back afterwards.
 */
#include "common/verified_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "support/http_server.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

using namespace sorafumi;
namespace fs = std::filesystem;
using Kind = util::TransferError::Kind;

namespace {

const std::string kPublished = "the published bytes";

// The mask can be read only by setting it, so it is zero for a moment and then restored; a file
// created by another thread in between would get wider permissions.
mode_t umaskNow() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Follows links and keeps the set-id and sticky bits along with the permissions; 0 stands for a
// file that cannot be examined.
mode_t modeOf(const fs::path& file) {
  struct stat status {};
  return ::stat(file.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// How a download ended.
struct Ending {
  bool kept = false;
  std::optional<long> status{};    // RejectedDownload for its status
  bool mismatch = false;           // RejectedDownload for its bytes
  std::optional<Kind> transfer{};  // util::TransferError
  // Compares all four fields, so an expected ending also requires that the other causes are unset.
  bool operator==(const Ending&) const = default;
};

std::string shown(const Ending& e) {
  return e.kept       ? "kept"
         : e.mismatch ? "mismatch"
         : e.status   ? "status " + std::to_string(*e.status)
         : e.transfer ? "transfer error " + std::to_string(static_cast<int>(*e.transfer))
                      : "nothing";
}

}  // namespace

// A published file is kept only as the very file published; every other ending leaves the
// destination as it was and nothing of the download behind, and tells its cause apart. The
// published digest is asked for only once the file has come with status 200.
TEST(DownloadVerified, KeptOnlyAsThePublishedFile) {
  LocalHttpServer server;
  std::string closed;
  {
    // The server lives only for this block, so its address outlasts it and can serve as one that
    // refuses connections.
    LocalHttpServer gone;
    closed = gone.baseUrl() + "file";
  }
  HttpResponse stalled{200, kPublished, {}};
  stalled.stall = true;
  const std::string digest = util::sha256OfBytes(kPublished);
  // Same length as the published bytes with only the last one changed, so the size cannot give it
  // away and the digest has to.
  std::string sameSize = kPublished;
  sameSize.back() = 'X';
  const struct {
    const char* name;
    std::optional<HttpResponse> response;  // none: the url is that of a closed port
    std::optional<std::uintmax_t> size;
    std::string sha256;
    Ending ending;
    bool digestAsked;
  } cases[] = {
      {"the published file",
       HttpResponse{200, kPublished, {}},
       kPublished.size(),
       digest,
       {.kept = true},
       true},
      {"its size unknown",
       HttpResponse{200, kPublished, {}},
       std::nullopt,
       digest,
       {.kept = true},
       true},
      {"not found",
       HttpResponse{404, "no such file", {}},
       kPublished.size(),
       digest,
       {.status = 404},
       false},
      {"longer",
       HttpResponse{200, kPublished + "!", {}},
       kPublished.size(),
       digest,
       {.mismatch = true},
       false},
      {"shorter",
       HttpResponse{200, kPublished.substr(1), {}},
       kPublished.size(),
       digest,
       {.mismatch = true},
       false},
      {"other bytes",
       HttpResponse{200, sameSize, {}},
       kPublished.size(),
       digest,
       {.mismatch = true},
       true},
      {"no digest published",
       HttpResponse{200, kPublished, {}},
       std::nullopt,
       "",
       {.mismatch = true},
       true},
      {"beyond the bound",
       HttpResponse{200, kPublished + std::string(100, '!'), {}},
       std::nullopt,
       digest,
       {.transfer = Kind::tooLarge},
       false},
      {"stalled", stalled, kPublished.size(), digest, {.transfer = Kind::stalled}, false},
      {"refused", std::nullopt, kPublished.size(), digest, {.transfer = Kind::noConnection}, false},
  };
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "file" + std::to_string(++served);
    TempDir dir;
    const fs::path destination = dir / "model.bin";
    writeFile(destination, "the earlier file");
    // The refused case registers an empty response here, but its url leads to the closed port, so
    // the route is not used.
    server.route("/" + path, c.response.value_or(HttpResponse{}));
    bool asked = false;
    const PublishedFile file{
        .url = c.response ? server.baseUrl() + path : closed,
        .destination = destination,
        .size = c.size,
        .sha256 =
            [&] {
              asked = true;
              return c.sha256;
            },
    };
    util::TransferOptions options;
    options.slowTime = std::chrono::seconds(1);
    // 19 published bytes give a bound of 29: the "longer" body of 20 stays within it and ends as a
    // mismatch, while the one of 119 exceeds it and ends as tooLarge.
    options.maxBytes = kPublished.size() + 10;
    Ending ending;
    try {
      downloadVerified(file, options);
      ending.kept = true;
    } catch (const RejectedDownload& rejected) {
      // The one exception type carries two causes, so the mismatch is asked about first and the
      // status is read only otherwise.
      if (rejected.mismatch()) {
        ending.mismatch = true;
      } else {
        ending.status = rejected.status();
      }
    } catch (const util::TransferError& error) {
      ending.transfer = error.kind();
    }
    EXPECT_EQ(ending, c.ending) << shown(ending);
    EXPECT_EQ(asked, c.digestAsked);
    EXPECT_EQ(readFile(destination), c.ending.kept ? kPublished : "the earlier file");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"model.bin"});
    if (c.ending.kept) {
      // An ordinary download follows the umask: 022 leaves 0644, 077 leaves 0600.
      EXPECT_EQ(modeOf(destination), 0644 & ~umaskNow());
    }
  }
}

// A program gets its permission bits whatever the umask.
TEST(DownloadVerified, AProgramGetsItsModeExactly) {
  LocalHttpServer server;
  server.route("/tool", {200, kPublished, {}});
  TempDir dir;
  // Under this mask a plain 0755 would come out as 0700, so the final check can tell an exact mode
  // from a masked one.
  const mode_t mask = ::umask(077);
  downloadVerified({.url = server.baseUrl() + "tool",
                    .destination = dir / "tool",
                    .sha256 = [] { return util::sha256OfBytes(kPublished); },
                    .mode = 0755,
                    .exactMode = true},
                   {});
  ::umask(mask);
  EXPECT_EQ(modeOf(dir / "tool"), 0755u);
}
