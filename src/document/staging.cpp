#include "document/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/error_words.h"
#include "common/failure.h"
#include "common/is_link.h"
#include "document/claim.h"
#include "document/commit.h"
#include "document/name.h"
#include "document/origin.h"
#include "document/text.h"
#include "util/atomic_file.h"
#include "util/errno_error.h"
#include "util/file_read.h"
#include "util/held_folder.h"
#include "util/name_claim.h"
#include "util/regular_file.h"
#include "util/sha256.h"
#include "util/signal_cleanup.h"
#include "util/text.h"
#include "util/unique_fd.h"

namespace fs = std::filesystem;

namespace sorafumi::document {

namespace {

// The largest document placed, read whole: far above any transcript (a hundred hours of speech
// make a few megabytes), far below what a machine's memory takes.
constexpr off_t kLargestDocument = off_t{64} << 20;

// What "--stage" writes, and so the only inputs that come back: a link, or a path relative to
// the folder the run was started in that leads nowhere else on the way back.
bool stageable(const std::string& input) {
  const fs::path path(input);
  if (path.is_absolute() || input.starts_with('~')) return false;
  return std::none_of(path.begin(), path.end(),
                      [](const fs::path& part) { return part == "." || part == ".."; });
}

// The input as typed, read back from the place of its staged folder below the staging folder:
// a file's path, or a link whose "//" the file system made one "/".
std::string inputOf(const fs::path& relative) {
  auto part = relative.begin();
  const std::string first = part->string();
  if (first != "http:" && first != "https:") return relative.string();
  std::string link = first + "/";
  for (++part; part != relative.end(); ++part) link += "/" + part->string();
  return link;
}

// The audio saved from a link beside its document: the one file named as the document is,
// without the suffix. Nothing when there is none, or more than one to choose from.
std::optional<fs::path> audioBeside(const fs::path& document, const std::string& base) {
  std::optional<fs::path> found;
  std::error_code error;
  for (auto it = fs::directory_iterator(document.parent_path(), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code ignored;
    if (!fs::is_regular_file(it->symlink_status(ignored)) || path.stem().string() != base ||
        documentBase(path.filename().string()))
      continue;
    if (found) return std::nullopt;
    found = path;
  }
  return found;
}

Failure tooLarge() {
  return Failure("返ってきた文字起こしが大きすぎます（" + std::to_string(kLargestDocument >> 20) +
                 " MiB まで）");
}

// The staged document's text, once it has shown itself to be a document of `input`; nothing
// when it is gone (another run placed it).
std::optional<std::string> readStaged(const util::HeldFolder& folder, const fs::path& file,
                                      const fs::path& input, bool fromLink) {
  const util::UniqueFd fd = util::openRegularFileAt(folder.fd(), file.filename(), O_RDONLY);
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    util::throwErrno(file);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) util::throwErrno(file);
  if (status.st_size > kLargestDocument) throw tooLarge();
  std::string text;
  // Bounded again while reading: the file may grow meanwhile.
  util::readRange(fd.get(), 0, kLargestDocument + 1, file,
                  [&](std::span<const char> block) { text.append(block.data(), block.size()); });
  if (static_cast<off_t>(text.size()) > kLargestDocument) throw tooLarge();
  if (text.find('\0') != std::string::npos || !util::isUtf8(text)) {
    throw Failure(
        "返ってきた文字起こしが UTF-8 のテキストではありません（NUL か、UTF-8 "
        "として読めないバイトがあります）");
  }
  if (!laidOutAsDocument(text, input, fromLink)) {
    throw Failure(
        "返ってきた文字起こしが、このプログラムの書く文字起こしの形（見出しと長さの行）ではありま"
        "せん");
  }
  return text;
}

// Held by the run that places a staged document, from before it is read until it is gone, so
// that a second run at once leaves it to the first; a killed run's is taken over by the next.
// Nothing while another run holds it, or once its staged folder is gone (placed and removed).
std::optional<util::NameClaim> claimStaged(const fs::path& document) {
  try {
    return util::NameClaim::tryClaim(
        claimBeside(document.parent_path(), "placing " + document.filename().string()));
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

void removeStaged(const util::HeldFolder& folder, const fs::path& file) {
  util::unlessInterrupted([&] { folder.removeFile(file.filename().string()); });
}

// The SHA-256 of the file `name` of `folder` (a descriptor, or AT_FDCWD for a path); nothing
// when it cannot be read as a regular file.
std::optional<std::string> digestOf(int folder, const fs::path& name) {
  const util::UniqueFd fd = util::openRegularFileAt(folder, name, O_RDONLY);
  if (!fd) return std::nullopt;
  try {
    return util::sha256Hex(fd.get(), name);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

bool sameBytes(const util::HeldFolder& folder, const fs::path& staged, const fs::path& other) {
  const std::optional<std::string> one = digestOf(folder.fd(), staged.filename());
  return one && one == digestOf(AT_FDCWD, other);
}

Failure otherFileThere(const fs::path& place) {
  return Failure("同じ名前の別のファイルがあるため、リンクから保存した音声を置けません：" +
                 place.string());
}

// A file of the audio's name that is not the same audio keeps its place, and the document made
// from the staged audio does not go beside it.
void requireRoomForAudio(const util::HeldFolder& folder, const fs::path& audio,
                         const fs::path& place) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(place, error)) && !sameBytes(folder, audio, place))
    throw otherFileThere(place);
}

// Puts the audio at `place`, the staged copy staying until the document is in place too.
void placeAudio(const util::HeldFolder& folder, const fs::path& audio, const fs::path& place) {
  try {
    util::addWithoutReplacingAt(folder.fd(), audio.filename(), place, kTemporaryPrefix);
    return;
  } catch (const std::system_error& error) {
    if (error.code() != std::errc::file_exists) throw;
  }
  // Saved from the same link before, or put there by a run that was stopped before its
  // document: the copy here is the one kept, as a run here would have kept it.
  if (!sameBytes(folder, audio, place)) throw otherFileThere(place);
}

// Why what the walk found at `status` is nothing "--stage" writes: links and anything but files
// and folders; nothing when it may be.
std::optional<std::string> strangeKind(const fs::file_status& status) {
  if (fs::is_symlink(status)) return "シンボリックリンク";
  if (fs::is_regular_file(status) || fs::is_directory(status)) return std::nullopt;
  return "名前付きパイプなど、ファイルでもフォルダでもないもの";
}

std::string refusal(const std::string& kind) {
  return "--stage が書いたものではないため置きません（" + kind + "）";
}

// The staged folder of `document`, held open from the staging folder down: what is read and
// removed in it stays in it, even if someone who can write into the staging folder swaps a
// link in for a folder while the document is placed. Nothing when it is gone (another run
// placed it and removed the folder).
std::optional<util::HeldFolder> holdStagedFolder(const StagedDocument& staged) {
  try {
    return util::HeldFolder(staged.stageDir,
                            staged.document.parent_path().lexically_relative(staged.stageDir));
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    if (error.code() == std::errc::too_many_symbolic_link_levels ||
        error.code() == std::errc::not_a_directory)
      throw Failure(refusal("シンボリックリンク"));
    throw;
  }
}

// Walks `folder` below the staging folder into `found`. A folder that is gone meanwhile (a run
// placing at the same time removed it) holds nothing; the staging folder itself must be read.
void walk(const fs::path& stageDir, const fs::path& folder, std::vector<StagedDocument>& found) {
  // What cannot be looked at (a path beyond the system's limit, a folder that may not be read)
  // is said, not passed over: it may hold a document.
  const auto unreadable = [&](const fs::path& path, const std::error_code& why) {
    found.push_back({stageDir, path, inputOf(path.lexically_relative(stageDir)), std::nullopt,
                     "たどれないため置きません（" + causeInWords(why) + "）"});
  };
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const fs::path& path = it->path();
    std::error_code gone;
    const fs::file_status status = it->symlink_status(gone);
    if (gone) {
      // Gone meanwhile: another run placed it.
      if (gone != std::errc::no_such_file_or_directory) unreadable(path, gone);
      continue;
    }
    const fs::path relative = folder.lexically_relative(stageDir);
    const std::optional<std::string> base = documentBase(path.filename().string());
    std::optional<std::string> kind = strangeKind(status);
    if (!kind && fs::is_directory(status)) {
      const size_t before = found.size();
      walk(stageDir, path, found);
      // A folder at a document's name is an input's staged folder only when something is
      // staged in it.
      if (!base || found.size() > before) continue;
      kind = "フォルダ";
    }
    if (!kind && (!base || relative == ".")) continue;
    StagedDocument staged{stageDir, path, inputOf(relative), std::nullopt, std::nullopt};
    if (kind) {
      staged.refusal = refusal(*kind);
    } else if (!stageable(staged.input)) {
      staged.refusal = refusal("/ や ~ で始まる名前、. や .. を含む名前");
    } else if (isLink(staged.input)) {
      staged.audio = audioBeside(path, *base);
      // Gone by now, it was another run's to place, which removes the document before the
      // audio.
      if (!staged.audio && !fs::exists(fs::symlink_status(path, gone))) continue;
    }
    found.push_back(std::move(staged));
  }
  // The folder could not be opened, or read to its end.
  if (error) {
    if (folder == stageDir) throw std::system_error(error, folder.string());
    if (error != std::errc::no_such_file_or_directory) unreadable(folder, error);
  }
}

}  // namespace

fs::path stagedFolder(const fs::path& stageDir, const std::string& input) {
  if (!stageable(input)) {
    throw Failure(
        "ほかのマシンで文字にする入力は、いまのフォルダからの相対パス（/ や ~ "
        "で始まらず、. や .. を含まないもの）か、リンクで渡してください");
  }
  return (stageDir / fs::path(input)).lexically_normal();
}

std::vector<StagedDocument> stagedDocuments(const fs::path& stageDir) {
  std::vector<StagedDocument> found;
  walk(stageDir, stageDir, found);
  std::sort(found.begin(), found.end(), [](const StagedDocument& a, const StagedDocument& b) {
    return a.document < b.document;
  });
  return found;
}

std::optional<fs::path> placeDocument(const Placement& p, const Settings& settings) {
  if (documentBase(p.staged.document.filename().string()) != p.input.stem().string()) {
    throw Failure("返ってきた文字起こしの名前が、元のファイル（" + p.input.filename().string() +
                  "）と合いません");
  }
  const std::optional<util::HeldFolder> folder = holdStagedFolder(p.staged);
  if (!folder) return std::nullopt;
  std::optional<util::NameClaim> placing = claimStaged(p.staged.document);
  if (!placing) return std::nullopt;
  const std::optional<std::string> text =
      readStaged(*folder, p.staged.document, p.input, isLink(p.staged.input));
  if (!text) {
    // Placed by another run, which could not remove the folder while this one held its claim.
    placing.reset();
    folder->removeEmptyFolders();
    return std::nullopt;
  }
  if (p.staged.audio) requireRoomForAudio(*folder, *p.staged.audio, p.input);

  const NamingRules naming{p.taken, p.runStarted, originsDir(settings)};
  DocumentClaim claim = claimDocument(p.input, p.outDir, naming);
  // The audio first, and nothing staged goes before both are in place: a run stopped in
  // between leaves what the next one needs to finish.
  if (p.staged.audio) placeAudio(*folder, *p.staged.audio, p.input);
  // Recorded as made from `p.input`, as a job here would record it: a later run of another
  // input of the same name leaves it alone.
  commitAndAnnounce(claim, *text, std::nullopt, std::nullopt);
  // The document before the audio: a link's document seen without its audio is then one that
  // another run is done with.
  removeStaged(*folder, p.staged.document);
  if (p.staged.audio) removeStaged(*folder, *p.staged.audio);
  placing.reset();
  folder->removeEmptyFolders();
  return claim.destination();
}

}  // namespace sorafumi::document
