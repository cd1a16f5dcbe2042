#include "util/lanes.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace sorafumi::util {

void runInLanes(size_t count, size_t lanes, const std::function<void(size_t index)>& task) {
  std::vector<std::exception_ptr> failures(count);
  std::atomic<size_t> next = 0;
  std::atomic<bool> failed = false;
  const auto lane = [&] {
    for (size_t i = next++; i < count && !failed; i = next++) {
      try {
        task(i);
      } catch (...) {
        failures[i] = std::current_exception();
        failed = true;
      }
    }
  };
  {
    std::vector<std::jthread> others;
    for (size_t i = 1; i < std::clamp<size_t>(lanes, 1, std::max<size_t>(count, 1)); ++i)
      others.emplace_back(lane);
    lane();
  }
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

}  // namespace sorafumi::util
