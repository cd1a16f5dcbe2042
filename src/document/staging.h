#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/settings.h"

namespace sorafumi::document {

// Documents made on one machine for the inputs of another. On the machine that recognises,
// "--stage DIR" writes each input's document (and the audio saved from a link) into the input's
// staged folder; a tool that carries files between machines (GNU parallel's --return) brings
// the folder back; on the machine the inputs came from, "--place DIR" puts each document where
// a run there would have written it, under the name such a run would have chosen, which the
// machine that recognised cannot know. The staged folder is DIR followed by the input as
// typed: the carrying tool, which knows only the input, names it so, and the input is read back
// from the place of the document.

// The staged folder of `input` (as typed: a path relative to the current folder, or a link) in
// `stageDir`. Throws a Failure for an input that would name another place on the way back: an
// absolute path, one that begins with "~", or one with "." or ".." among its parts.
std::filesystem::path stagedFolder(const std::filesystem::path& stageDir, const std::string& input);

// A document found in a staged folder.
struct StagedDocument {
  std::filesystem::path stageDir;  // where it was found
  std::filesystem::path document;  // the staged file
  // The input it was made from, as typed on the machine that made it (a link with its "//").
  std::string input;
  // For a link: the audio saved beside the document (the file named as the document is without
  // its suffix), when it is there.
  std::optional<std::filesystem::path> audio;
  // Why it is nothing "--stage" writes and is not placed, in the user's words: a symbolic link,
  // a named pipe, a folder at a document's name with nothing staged in it, a name that would
  // lead elsewhere (one that begins with "~", which a run here would expand). Nothing for a
  // document to place.
  std::optional<std::string> refusal;
};

// The documents in the staged folders below `stageDir` (the files named as documents are named:
// "<name>_文字起こし.md", "<name>_文字起こし_2.md" …), and everything else "--stage" never
// writes (symbolic links and named pipes anywhere, folders where documents would be) with its
// refusal, in the order of their paths. Symbolic links are never followed. Throws
// std::system_error when `stageDir` or a folder in it cannot be read; a folder that another run
// removed meanwhile holds nothing.
std::vector<StagedDocument> stagedDocuments(const std::filesystem::path& stageDir);

// A staged document to put in place, as the driver hands it over.
struct Placement {
  StagedDocument staged;
  // The file the document was made from, on this machine; for a link, the place its audio goes.
  std::filesystem::path input;
  std::filesystem::path outDir;           // the existing folder that receives the document
  std::set<std::filesystem::path> taken;  // documents this run has written: never replaced
  // When the run began (util::fileClockNow()): documents written since are never replaced.
  std::chrono::system_clock::time_point runStarted;
};

// Puts the staged document into `p.outDir` as a job of `p.input` here would have written it:
// under the same name, or "_2", "_3" … where that name holds a document it may not replace
// (claimDocument), remembered as made from `p.input`. For a link, the staged audio goes to
// `p.input` first, unless a file with the same bytes is there already. Removes what was staged
// and the staged folders left empty, and says the "✅" line. Returns the document's place;
// nothing, and says nothing, when another run is placing it or has placed it. The staged
// document is claimed for as long as it is placed, so that runs at once place it once; what a
// killed run left half done is finished by the next.
//
// Throws, leaving the staged files where they are, a Failure when the document is not one of
// `p.input` (its name says another input), is larger than 64 MiB, is not UTF-8 text without
// NUL or is not laid out as the program writes documents (laidOutAsDocument), or a link's audio
// cannot go to `p.input` (another file of that name is there); otherwise the platform's error.
std::optional<std::filesystem::path> placeDocument(const Placement& p, const Settings& settings);

}  // namespace sorafumi::document
