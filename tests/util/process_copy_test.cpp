#include "util/process_copy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>

using sorafumi::util::inProcessCopy;

// What the copy measures comes back; a copy that dies, however, answers nothing, and the caller
// lives on. What the copy changes stays in the copy.
TEST(InProcessCopy, TheAnswerOfACopyThatLivesAndNoneOfOneThatDies) {
  int touched = 0;
  EXPECT_EQ(inProcessCopy([&] {
              touched = 1;
              return int64_t{611037184};
            }),
            std::optional<int64_t>(611037184));
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(inProcessCopy([]() -> int64_t { std::abort(); }), std::nullopt);
  EXPECT_EQ(inProcessCopy([]() -> int64_t {
              ::raise(SIGSEGV);
              return 0;
            }),
            std::nullopt);
  EXPECT_EQ(inProcessCopy([]() -> int64_t { throw std::runtime_error("no"); }), std::nullopt);
  EXPECT_EQ(inProcessCopy([]() -> int64_t { ::_exit(0); }), std::nullopt) << "said nothing";
}
