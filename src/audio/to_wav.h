#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorafumi::audio {

// Converts the audio of `input` (an existing local media file) to "audio16k.wav" in `work`
// with the converter `ffmpeg` (an absolute path):
// WAVE, 16000 Hz, one channel, 16-bit signed little-endian samples; returns that path. `work`
// is the calling job's own folder; whatever is left in it (the result, a part-written file,
// the intermediate "audio.m4a") goes with the folder.
//
// The direct road converts the input's first audio stream with ffmpeg; when that fails or
// leaves no file, the fallback road first exports that stream to "audio.m4a" and converts
// that. Before either, the input is checked to be readable (requireReadable). Throws Failure
// only: the cause of an input that cannot be read; a converter that cannot be started, with how
// to install it; a conversion that failed for lack of room
// (the work folder's disk full, or a file-size limit) with that cause and what to do; when both
// roads fail otherwise, the message for a file
// without sound when ffprobe beside `ffmpeg` finds no audio stream in it, else the message for
// an unreadable format; for a failed second conversion, ffmpeg's error text appended.
std::filesystem::path toWav(const std::filesystem::path& input, const std::filesystem::path& work,
                            const std::string& ffmpeg);

// The converter toWav() runs: the first ffmpeg on `searchPath` (a PATH value), else
// /usr/bin/ffmpeg, as an absolute path.
std::string converterPath(std::string_view searchPath);

}  // namespace sorafumi::audio
