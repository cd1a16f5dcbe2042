#pragma once

#include <cstddef>
#include <functional>

namespace sorafumi::util {

// Runs task(0) ... task(count - 1) on up to `lanes` threads side by side, the calling thread one
// of them, each lane taking the next index not yet begun. Once a task has failed no other is
// begun; when every lane has stopped, the failure of the failed task of the lowest index is
// thrown: the same one whatever the lanes' timing.
void runInLanes(size_t count, size_t lanes, const std::function<void(size_t index)>& task);

}  // namespace sorafumi::util
