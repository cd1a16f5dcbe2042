#include "util/http_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "support/file_size_limit.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

using namespace sorafumi::util;

namespace {

using std::chrono::seconds;

std::string bigBody() {
  std::string body;
  for (int i = 0; body.size() < 3'000'000; ++i) body += std::to_string(i) + ",";
  return body;
}

TEST(DownloadToFile, StoresTheBodyAndReturnsTheStatus) {
  LocalHttpServer server;
  const std::string body = bigBody();
  server.route("/asset", {200, body, {}});
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  EXPECT_EQ(downloadToFile(server.baseUrl() + "asset", out), 200);
  EXPECT_EQ(readFile(out.path()), body);
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/asset"});
}

TEST(DownloadToFile, KeepsTheBodyOfAnErrorStatus) {
  LocalHttpServer server;
  server.route("/gone", {404, "missing", {}});
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  EXPECT_EQ(downloadToFile(server.baseUrl() + "gone", out), 404);
  EXPECT_EQ(readFile(out.path()), "missing");
}

TEST(DownloadToFile, FollowsRedirectsOnTheLoopbackServer) {
  LocalHttpServer server;
  server.route("/latest", {302, "", {{"Location", "/v1/asset"}}});
  server.route("/v1/asset", {200, "payload", {}});
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  EXPECT_EQ(downloadToFile(server.baseUrl() + "latest", out), 200);
  EXPECT_EQ(readFile(out.path()), "payload");
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/latest", "/v1/asset"}));
}

// A redirect may only lead to the web: never to a local file or another protocol.
TEST(DownloadToFile, RefusesRedirectsToOtherSchemes) {
  TempDir dir;
  writeFile(dir / "secret", "do not read me");
  for (const std::string& location :
       {"file://" + (dir / "secret").string(), std::string("ftp://127.0.0.1/x"),
        std::string("gopher://127.0.0.1/x")}) {
    SCOPED_TRACE(location);
    LocalHttpServer server;
    server.route("/jump", {302, "", {{"Location", location}}});
    TemporaryFile out(dir.path(), "out");
    try {
      downloadToFile(server.baseUrl() + "jump", out);
      ADD_FAILURE() << "redirect followed";
    } catch (const std::runtime_error& error) {
      // Refused before connecting, not merely failed on the way.
      EXPECT_NE(std::string(error.what()).find("not supported or disabled"), std::string::npos)
          << error.what();
    }
    EXPECT_NE(readFile(out.path()), "do not read me");
  }
}

// Plain http is for servers on this machine only; anything else must be https.
TEST(DownloadToFile, RefusesPlainHttpToOtherHosts) {
  TempDir dir;
  for (const char* url : {"http://example.invalid/x", "http://10.0.0.1/x", "ftp://127.0.0.1/x",
                          "file:///etc/hostname"}) {
    SCOPED_TRACE(url);
    for (int toMemory = 0; toMemory < 2; ++toMemory) {
      try {
        if (toMemory) {
          downloadToMemory(url);
        } else {
          TemporaryFile out(dir.path(), "out");
          downloadToFile(url, out);
        }
        ADD_FAILURE() << "transfer allowed";
      } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("not supported or disabled"), std::string::npos)
            << error.what();
      }
    }
  }
}

TEST(DownloadToFile, RefusedConnectionThrowsCurlsDescription) {
  int port = 0;
  {
    LocalHttpServer server;
    port = server.port();
  }
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  try {
    downloadToFile("http://127.0.0.1:" + std::to_string(port) + "/x", out);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(std::to_string(port)), std::string::npos) << text;
  }
}

TEST(DownloadToFile, StalledTransferFailsAfterTheLimit) {
  LocalHttpServer server;
  HttpResponse stalled{200, std::string(1000, 'x'), {}};
  stalled.stall = true;
  server.route("/slow", stalled);
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(downloadToFile(server.baseUrl() + "slow", out, seconds(1)), std::runtime_error);
  EXPECT_THROW(downloadToMemory(server.baseUrl() + "slow", seconds(1)), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
}

// A full disk is the file's error, named by its own reason rather than curl's vague one.
TEST(DownloadToFile, UnwritableDestinationThrowsASystemError) {
  LocalHttpServer server;
  server.route("/asset", {200, std::string(4096, 'x'), {}});
  TempDir dir;
  TemporaryFile out(dir.path(), "out");
  try {
    FileSizeLimit full(16);
    downloadToFile(server.baseUrl() + "asset", out);
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EFBIG);
    EXPECT_NE(std::string(error.what()).find(out.path().string()), std::string::npos);
  }
}

TEST(DownloadToMemory, ReturnsTheBodyWhateverTheStatus) {
  LocalHttpServer server;
  const std::string body = bigBody();
  server.route("/list", {200, body, {}});
  server.route("/error", {500, "<html>oops</html>", {}});
  EXPECT_EQ(downloadToMemory(server.baseUrl() + "list"), body);
  EXPECT_EQ(downloadToMemory(server.baseUrl() + "error"), "<html>oops</html>");
  EXPECT_EQ(downloadToMemory(server.baseUrl() + "unknown"), "not found\n");
}

TEST(IsLoopbackUrl, AcceptsOnlyThisMachine) {
  struct Case {
    const char* url;
    bool loopback;
  };
  for (const Case& c : std::vector<Case>{{"http://127.0.0.1:8080/", true},
                                         {"http://127.45.6.7/x", true},
                                         {"http://localhost/x", true},
                                         {"https://localhost:99/x", true},
                                         {"http://[::1]:80/", true},
                                         {"http://128.0.0.1/", false},
                                         {"http://127.0.0.1.example.com/", false},
                                         {"http://example.com/127.0.0.1", false},
                                         {"ftp://127.0.0.1/", false},
                                         {"not a url", false}}) {
    EXPECT_EQ(isLoopbackUrl(c.url), c.loopback) << c.url;
  }
}

}  // namespace
