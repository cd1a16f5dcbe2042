#include "job/chunk_status.h"

#include <algorithm>

#include "common/hms.h"

namespace sorafumi::job {

std::string chunkStatus(int64_t number, int64_t count, int percent,
                        std::chrono::steady_clock::duration elapsed) {
  const double spent = std::chrono::duration<double>(elapsed).count();
  const int shownPercent = std::clamp(percent, 0, 100);
  const double done = count > 0 ? (static_cast<double>(number - 1) + shownPercent / 100.0) /
                                      static_cast<double>(count)
                                : 0.0;
  const std::string left = done > 0 ? "約" + hms(spent * (1 - done) / done) : "計算中";
  return "  " + std::to_string(number) + "/" + std::to_string(count) + " 文字にしています " +
         std::to_string(shownPercent) + "%（経過 " + hms(spent) + "・残り " + left + "）";
}

ChunkStatus::ChunkStatus(int64_t number, int64_t count,
                         std::chrono::steady_clock::time_point fileStarted)
    : live_([this, number, count, fileStarted] {
        return chunkStatus(number, count, percent_.load(std::memory_order_relaxed),
                           std::chrono::steady_clock::now() - fileStarted);
      }) {}

ChunkProgress ChunkStatus::progress() {
  return [this](int percent) { percent_.store(percent, std::memory_order_relaxed); };
}

}  // namespace sorafumi::job
