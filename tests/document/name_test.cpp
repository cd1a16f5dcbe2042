#include "document/name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

using namespace sorafumi::document;
namespace fs = std::filesystem;

// A second input of the same name in one run gets a name of its own.
TEST(DocumentPath, NumbersNamesThisRunHasTaken) {
  const fs::path out = "/out";
  EXPECT_EQ(documentPath("/a/talk.wav", out, {}), "/out/talk_文字起こし.md");
  EXPECT_EQ(documentPath("/b/talk.mp3", out, {"/out/talk_文字起こし.md"}),
            "/out/talk_文字起こし_2.md");
  EXPECT_EQ(documentPath("/c/talk", out, {"/out/talk_文字起こし.md", "/out/talk_文字起こし_2.md"}),
            "/out/talk_文字起こし_3.md");
  EXPECT_EQ(documentPath("/a/talk.wav", "/elsewhere", {"/out/talk_文字起こし.md"}),
            "/elsewhere/talk_文字起こし.md");
}

// Every name documentPath() gives leads back to the input's name, and only those names do.
TEST(DocumentBase, ReadsBackWhatDocumentPathNamed) {
  for (const char* input : {"talk.wav", "talk.final.mp4", "a_2.wav", "_文字起こし.wav", "x"}) {
    SCOPED_TRACE(input);
    const fs::path first = documentPath(input, "/out", {});
    const fs::path second = documentPath(input, "/out", {first});
    const fs::path tenth = [&] {
      std::set<fs::path> taken{first};
      for (int n = 2; n < 10; ++n) taken.insert(documentPath(input, "/out", taken));
      return documentPath(input, "/out", taken);
    }();
    for (const fs::path& document : {first, second, tenth}) {
      EXPECT_EQ(documentBase(document.filename().string()), fs::path(input).stem().string());
    }
  }
  const struct {
    const char* name;
    std::optional<std::string> base;
  } cases[] = {
      {"talk_文字起こし_1.md", std::nullopt},   // "_1" is never given
      {"talk_文字起こし_02.md", std::nullopt},  // nor a number with a leading zero
      {"talk_文字起こし_.md", std::nullopt},
      {"talk_文字起こし.txt", std::nullopt},
      {"_文字起こし.md", std::nullopt},  // no input's name at all
      {"talk.md", std::nullopt},
      {"talk_文字起こし_2_3.md", std::nullopt},
      {"talk_2_文字起こし.md", "talk_2"},
  };
  for (const auto& c : cases) EXPECT_EQ(documentBase(c.name), c.base) << c.name;
}

// What runs leave beside documents is recognised by the sweep; documents and other hidden
// files are not.
TEST(DocumentTemporary, RecognisesClaimsAndTemporaryFilesOnly) {
  EXPECT_TRUE(isDocumentTemporary(claimBeside("/out", "talk_文字起こし.md").filename().string()));
  EXPECT_TRUE(isDocumentTemporary(kTemporaryPrefix + "abcdefghijkl.tmp"));
  for (const std::string& name :
       {std::string("talk_文字起こし.md"), kTemporaryPrefix + "abc.tmp",
        kTemporaryPrefix + "abcdefghijkl.md", std::string(".other-abcdefghijkl.tmp"),
        kTemporaryPrefix + "0123456789abcdef.tmp", kTemporaryPrefix + "abcdefghijkl.claim"}) {
    EXPECT_FALSE(isDocumentTemporary(name)) << name;
  }
  EXPECT_EQ(claimBeside("/out", "a"), claimBeside("/out", "a"));
  EXPECT_NE(claimBeside("/out", "a"), claimBeside("/out", "A"));
}
