#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorafumi::audio {

// What toWav() made of an input.
struct Normalised {
  std::filesystem::path wav;  // "audio16k.wav" in the work folder
  // The recording's length in seconds as a player shows it, where the file gives one besides
  // its sound's: the duration of a video (whose sound may end before its picture). 0 when there
  // is none; the length of `wav` holds then.
  double shownLength = 0;
  // How the audio was taken, where the user should know it, as console lines: which of several
  // tracks is transcribed, and a single channel taken where mixing the channels cancelled them.
  std::vector<std::string> notices;
};

// Converts the audio of `input` (an existing local media file) to "audio16k.wav" in `work`
// with the converter `ffmpeg` (an absolute path): WAVE, 16000 Hz, one channel, 16-bit signed
// little-endian samples, on the recording's own clock: second t of the file is second t as a
// player shows it, with silence where the sound begins after the file does or its timestamps
// leave a gap. The silence filled is bounded: before any point, at most ten minutes or the
// sound decoded up to there, whichever is more. `work` is the calling job's own folder; whatever is
// left in it (the result, a part-written file, the intermediate "audio.m4a") goes with the folder.
//
// The track converted is the one a player plays (playedTrack), as ffprobe beside `ffmpeg`
// lists the tracks; without ffprobe, the first. Two channels are mixed into one unless the mix
// is far quieter than the louder channel (one channel's polarity reversed), in which case that
// channel alone is taken.
//
// The direct road converts the track with ffmpeg; when that fails or leaves no file, the
// fallback road first exports it to "audio.m4a" and converts that. `input` is one that
// requireReadable() accepted: the caller asks once, before it spends anything on the input.
// Throws Failure only: a converter that cannot be started, with how to install it; a conversion
// that failed for lack of room (the work folder's disk full, or a file-size limit) with that
// cause and what to do; a converter ended by a signal, naming it; a converter that wrote
// nothing for ten minutes (then stopped), or a probe that took a minute, as stuck; timestamps
// that jump past the bound of silence, with how far; when both roads fail
// otherwise, the message for a file without sound when ffprobe finds no audio stream in it,
// else the message for an unreadable format; for a failed second conversion, ffmpeg's error
// text appended. Prints nothing.
Normalised toWav(const std::filesystem::path& input, const std::filesystem::path& work,
                 const std::string& ffmpeg);

// The converter toWav() runs: the first ffmpeg on `searchPath` (a PATH value), else
// /usr/bin/ffmpeg, as an absolute path.
std::string converterPath(std::string_view searchPath);

}  // namespace sorafumi::audio
