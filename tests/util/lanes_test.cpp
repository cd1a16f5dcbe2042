#include "util/lanes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

using sorafumi::util::runInLanes;

TEST(RunInLanes, EveryTaskOnceOnAsManyLanesAsAsked) {
  for (const size_t lanes : {size_t{1}, size_t{3}, size_t{20}}) {
    SCOPED_TRACE(lanes);
    const size_t side = std::min<size_t>(lanes, 12);
    std::mutex mutex;
    std::condition_variable changed;
    size_t waiting = 0;
    std::multiset<size_t> done;
    std::set<std::thread::id> threads;
    runInLanes(12, lanes, [&](size_t i) {
      std::unique_lock lock(mutex);
      done.insert(i);
      threads.insert(std::this_thread::get_id());
      // The first tasks wait for each other: they can only all be running on lanes of their own.
      if (i < side) {
        ++waiting;
        changed.notify_all();
        EXPECT_TRUE(
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return waiting == side; }))
            << "task " << i << " waited alone";
      }
    });
    EXPECT_EQ(done.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(done.count(i), 1u) << i;
    EXPECT_EQ(threads.size(), side);
    EXPECT_TRUE(threads.contains(std::this_thread::get_id()));
  }
  runInLanes(0, 4, [](size_t) { FAIL() << "a task of none"; });
}

TEST(RunInLanes, AfterAFailureNothingIsBegunAndTheLowestFailureIsThrown) {
  std::atomic<int> begun = 0;
  try {
    // Task 2 fails later than task 3: the failure of task 2 is the one thrown all the same.
    runInLanes(50, 2, [&](size_t i) {
      ++begun;
      if (i == 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        throw std::runtime_error("task 2");
      }
      if (i == 3) throw std::runtime_error("task 3");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "task 2");
  }
  EXPECT_LT(begun.load(), 50);
}
