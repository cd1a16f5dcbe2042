#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "common/settings.h"
#include "job/chunk_recogniser.h"

namespace sorafumi::job {

// One input of a run, as the driver hands it to the job.
struct Job {
  std::filesystem::path input;            // the media file; it exists
  std::filesystem::path outDir;           // the existing folder that receives the document
  std::optional<std::string> link;        // the web link the file was saved from, if any
  std::set<std::filesystem::path> taken;  // documents this run has written: never replaced
  // When the run began (util::fileClockNow()): documents written since are never replaced.
  std::chrono::system_clock::time_point runStarted;
  // The input as typed, when the document is made for the machine the input came from
  // (document/staging.h): the completion line names the input there instead of a path here.
  std::optional<std::string> stagedAs = std::nullopt;
};

// Transcribes `job.input` into a Markdown document in `job.outDir`, with `recognise` for every
// chunk, and returns the document's path. Settings used: the temporary folder (the work
// folder), the search path (the converter), the journals' folder and the number of workers.
//
// The document is named after the input; a document this run wrote, one another run holds or
// wrote while this one ran, one made from another input, a read-only one, one this user may
// not replace, or anything else than a regular file is not replaced: the document is written
// beside it with "_2", "_3" … (document::claimDocument). Before any audio is converted, the input
// is checked to be a readable file and the document's name is claimed. Chunks that an earlier run
// of the same job finished, and whose audio is still the same, are not recognised again; the
// journal is a help only (see Resume).
//
// Prints the job's console lines and, on success, the completion line ("✅ 文字にしました："
// and the input for a staged document). Throws a Failure with a
// finished message (conversion, memory, a chunk's recognition, the final write) or the
// platform's error unchanged (work folder, audio files, document place). Whatever happens, the
// job's work folder is gone when it returns, and a failed job leaves nothing in `outDir`.
std::filesystem::path process(const Job& job, const ChunkRecogniser& recognise,
                              const Settings& settings);

// Where jobs keep their journals (journal.h), in the state folder.
std::filesystem::path journalsDir(const Settings& settings);

}  // namespace sorafumi::job
