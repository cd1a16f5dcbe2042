#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/settings.h"

namespace sorafumi::job {

// Told how far the recognition of one chunk has come, in percent (0 to 100), as it goes.
using ChunkProgress = std::function<void(int percent)>;

// Recognises one chunk file whose audio starts `offset` seconds into the recording; returns
// its transcript lines in order, stamped with their time in the whole recording. Reports its
// progress to `progress` as it goes.
using Recogniser = std::function<std::vector<std::string>(
    const std::filesystem::path& chunk, double offset, const ChunkProgress& progress)>;

// Transcribes the media file `input` (it exists) into a Markdown document in the existing
// folder `outDir`, with `recognise` for every chunk; `link` is the web link the file was saved
// from, if any. The work folder goes into `settings.tempDir`, and `settings.ffmpeg` converts.
// Prints the job's console lines and, on success, the completion line. Throws a Failure with a
// finished message (conversion, memory, or a chunk's recognition) or the platform's error
// unchanged (work folder, audio files, document). Whatever happens, the job's work folder is
// gone when it returns, and a failed job leaves nothing in `outDir`.
void process(const std::filesystem::path& input, const std::filesystem::path& outDir,
             const std::optional<std::string>& link, const Recogniser& recognise,
             const Settings& settings);

}  // namespace sorafumi::job
