#include "job/chunk_status.h"

#include <algorithm>
#include <cmath>

#include "common/hms.h"

namespace sorafumi::job {

std::string chunkStatus(int64_t number, int64_t count, int percent,
                        std::chrono::steady_clock::duration elapsed, int64_t before) {
  const double spent = std::chrono::duration<double>(elapsed).count();
  const int shownPercent = std::clamp(percent, 0, 100);
  const double done = static_cast<double>(number - 1) + shownPercent / 100.0;
  const double doneNow = done - static_cast<double>(before);
  const double left = static_cast<double>(count) - done;
  const std::string leftText = doneNow > 0 ? "約" + hms(spent * left / doneNow) : "計算中";
  return "  " + std::to_string(number) + "/" + std::to_string(count) + " 文字にしています " +
         std::to_string(shownPercent) + "%（経過 " + hms(spent) + "・残り " + leftText + "）";
}

FileStatus::FileStatus(int64_t count, int64_t before,
                       std::chrono::steady_clock::time_point fileStarted)
    : count_(count),
      before_(before),
      started_(fileStarted),
      percent_(new std::atomic<int>[static_cast<size_t>(count + 1)]) {
  for (int64_t i = 0; i <= count; ++i) percent_[static_cast<size_t>(i)].store(0);
  live_.emplace([this] { return text(); });
}

ChunkProgress FileStatus::progress(int64_t number) {
  return [this, number](int percent) {
    percent_[static_cast<size_t>(number)].store(percent, std::memory_order_relaxed);
  };
}

std::string FileStatus::text() const {
  // Chunks finished before count whole; so does every chunk whose recogniser reached 100.
  double done = static_cast<double>(before_);
  for (int64_t i = 1; i <= count_; ++i) {
    done += percent_[static_cast<size_t>(i)].load(std::memory_order_relaxed) / 100.0;
  }
  done = std::min(done, static_cast<double>(count_));
  const auto whole = static_cast<int64_t>(std::floor(done));
  const int64_t number = std::min(whole + 1, std::max<int64_t>(count_, 1));
  const int percent =
      whole >= count_ ? 100 : static_cast<int>((done - static_cast<double>(whole)) * 100);
  return chunkStatus(number, count_, percent, std::chrono::steady_clock::now() - started_, before_);
}

}  // namespace sorafumi::job
