#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"

namespace sorafumi::job {

// Told how far the recognition of one chunk has come, in percent (0 to 100), as it goes.
using ChunkProgress = std::function<void(int percent)>;

// What turns chunks into lines.
struct Recogniser {
  // Everything besides the audio that decides the lines (model files, decoding settings), as
  // text: a finished chunk is reused by a later run only under the same identity.
  std::string identity;
  // Recognises one chunk file whose audio starts `offset` seconds into the recording on
  // `threads` threads; returns its transcript lines in order, stamped with their time in the
  // whole recording, and reports its progress to `progress` as it goes. Called from several
  // threads at once when chunks are recognised side by side.
  std::function<std::vector<std::string>(const std::filesystem::path& chunk, double offset,
                                         int threads, const ChunkProgress& progress)>
      transcribe;
};

// How many chunks are recognised side by side and on how many threads each.
struct WorkerPlan {
  int workers = 1;
  int threadsEach = 1;
};

// The plan for `chunks` chunks on `processors` processors; `forced` (SORAFUMI_WORKERS) fixes
// the number of workers. Two threads a chunk, as many chunks side by side as that fills (at
// most eight, never more than there are chunks), and the processors shared out among them.
// On two cores this is one chunk at a time: measured there with a model of the default's size,
// two chunks side by side on one thread each were no faster than one after the other, and a
// last chunk left to run alone on one thread would waste the other core. Larger machines, where
// the engine's threads scale worse, run chunks side by side.
WorkerPlan planWorkers(int processors, int64_t chunks, std::optional<int> forced);

// Transcribes the media file `input` (it exists) into a Markdown document in the existing
// folder `outDir`, with `recognise` for every chunk; `link` is the web link the file was saved
// from, if any. `written` holds the documents this run has written so far: a document of the
// same name is not replaced but written beside it with a number, and the new document is
// added. Settings used: the temporary folder (the work folder), the converter, the journals'
// folder and the number of workers.
//
// Before any audio is converted, the document's place is checked and the job's journal is
// opened: chunks an earlier, interrupted run of the same job finished are not recognised again.
// Prints the job's console lines and, on success, the completion line. Throws a Failure with a
// finished message (conversion, memory, a chunk's recognition, a journal in use, the final
// write) or the platform's error unchanged (work folder, audio files, document place, journal).
// Whatever happens, the job's work folder is gone when it returns, and a failed job leaves
// nothing in `outDir`; the journal stays unless the document was written.
void process(const std::filesystem::path& input, const std::filesystem::path& outDir,
             const std::optional<std::string>& link, const Recogniser& recognise,
             const Settings& settings, std::set<std::filesystem::path>& written);

}  // namespace sorafumi::job
