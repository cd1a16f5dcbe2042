#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Transcribes the media file `input` (it exists) into a Markdown document in the existing
// folder `outDir`; `link` is the web link the file was saved from, if any. Prints the job's
// console lines and, on success, the completion line. Throws a Failure with a finished message
// (conversion, memory, or a chunk's recognition) or the platform's error unchanged (work
// folder, audio files, document). Whatever happens, the job's work folder is gone when it
// returns, and a failed job leaves nothing in `outDir`.
void process(const std::filesystem::path& input, const std::filesystem::path& outDir,
             const std::optional<std::string>& link);

// Recognises one chunk file whose audio starts `offset` seconds into the recording; returns
// its transcript lines in order, stamped with their time in the whole recording.
using Recogniser =
    std::function<std::vector<std::string>(const std::filesystem::path& chunk, double offset)>;

// The job with the recogniser given: the public process() passes the real one; tests pass
// recognisers that record what they are handed or fail on purpose.
void process(const std::filesystem::path& input, const std::filesystem::path& outDir,
             const std::optional<std::string>& link, const Recogniser& recognise);
