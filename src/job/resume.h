#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/journal.h"
#include "speech/chunk_text.h"

namespace sorafumi::job {

// What the engine said in each of a file's chunks, by chunk number.
using ChunkPhrases = std::map<int64_t, std::vector<speech::Phrase>>;

// The journal of one job, as a help and never a condition: when the journals' folder cannot be
// made, opened, locked or written, for any cause, or a write fails half-way through the job,
// the job goes on without a journal, and says once, in Japanese, that an interruption would
// now mean starting again, with the cause. Only the user's input and document decide whether
// the job succeeds.
class Resume {
 public:
  // Opens the journal of `key` in `folder`; says so in one line when an earlier run's journal
  // could not be read and is set aside.
  Resume(const std::filesystem::path& folder, const std::string& key);

  // What the engine said in the chunks an earlier run finished that can be used again: those
  // numbered up to `count` whose recorded audio identity is `audioOf(number)`, what the
  // samples they would be recognised from now give. Each chunk's identity is asked for at most
  // once.
  ChunkPhrases reusable(int64_t count,
                        const std::function<std::string(int64_t number)>& audioOf) const;

  // Keeps a finished chunk, durably before returning. Safe to call from several threads.
  void record(int64_t number, const RecordedChunk& chunk);

  // The document is written: the journal stays, marked finished, so that the same command
  // run again writes it without recognising anything.
  void finished();

  // The job failed: a journal that holds no chunk is of no use and goes.
  void failed();

  // How many chunks this run has kept in the journal so far. Safe from any thread.
  int64_t recorded() const { return recorded_.load(); }

 private:
  void giveUp(const std::exception& why);

  std::mutex mutex_;
  std::unique_ptr<Journal> journal_;  // none once given up
  std::atomic<int64_t> recorded_ = 0;
};

}  // namespace sorafumi::job
