#include "job/resume.h"

#include "common/say.h"
#include "document/storage_trouble.h"

namespace sorafumi::job {

Resume::Resume(const std::filesystem::path& folder, const std::string& key) {
  try {
    journal_ = std::make_unique<Journal>(folder, key);
    // The earlier run's work is lost; the user should know why this run takes the whole time.
    if (journal_->found().damaged)
      say("  前回の途中経過が壊れていて読めないため、最初から文字にします");
  } catch (const std::exception& why) {
    giveUp(why);
  }
}

ChunkPhrases Resume::reusable(int64_t count,
                              const std::function<std::string(int64_t)>& audioOf) const {
  ChunkPhrases phrases;
  if (!journal_) return phrases;
  for (const auto& [number, chunk] : journal_->found().chunks) {
    if (number <= count && chunk.audio == audioOf(number)) phrases[number] = chunk.phrases;
  }
  return phrases;
}

void Resume::record(int64_t number, const RecordedChunk& chunk) {
  const std::lock_guard lock(mutex_);
  if (!journal_) return;
  try {
    journal_->record(number, chunk);
    ++recorded_;
  } catch (const std::exception& why) {
    giveUp(why);
  }
}

void Resume::finished() {
  const std::lock_guard lock(mutex_);
  if (!journal_) return;
  try {
    journal_->markFinished();
  } catch (const std::exception&) {
    // The document is written; a journal that cannot say so only costs the next run a check.
  }
}

void Resume::failed() {
  const std::lock_guard lock(mutex_);
  if (journal_ && !journal_->holdsChunks()) journal_->remove();
}

void Resume::giveUp(const std::exception& why) {
  journal_.reset();
  say("  途中経過を残せないため、中断すると最初からになります（" + document::storageTrouble(why) +
      "）");
}

}  // namespace sorafumi::job
