#include "download/ytdlp_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorafumi::download;

namespace {

TEST(FailureReason, PicksTheLastErrorLineElseTheLastLine) {
  struct Case {
    const char* err;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {"ERROR: first\nWARNING: later\n", "ERROR: first"},
           {"ERROR: one\n\nERROR: two\nplain\n", "ERROR: two"},
           {"x ERROR y\n", "x ERROR y"},
           {"error: lower case\nlast line\n", "last line"},
           {"only line", "only line"},
           {"  ERROR: kept as is  \n", "  ERROR: kept as is  "},
           {"ERROR: a\n   \n", "ERROR: a"},
           {"first\n   \n", "   "},
           {"", ""},
           {"\n\n", ""},
       }) {
    EXPECT_EQ(failureReason(c.err), c.reason) << c.err;
  }
}

TEST(SavedPath, IsTheLastLineWithTextUntrimmed) {
  struct Case {
    const char* out;
    const char* path;
  };
  for (const Case& c : std::vector<Case>{
           {"/a/b.m4a\n", "/a/b.m4a"},
           {"/a/first.m4a\n/a/second.m4a\n", "/a/second.m4a"},
           {"/a/b.m4a\n \t \n\n", "/a/b.m4a"},
           {" /a/b.m4a \n", " /a/b.m4a "},
           {"/a/b.m4a", "/a/b.m4a"},
           {"", ""},
           {"  \n\t\n", ""},
       }) {
    EXPECT_EQ(savedPath(c.out), c.path) << c.out;
  }
}

}  // namespace
