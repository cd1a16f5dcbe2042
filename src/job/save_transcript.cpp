#include "job/save_transcript.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <regex>
#include <system_error>

#include "common/hms.h"
#include "common/program_name.h"
#include "common/say.h"
#include "util/atomic_file.h"
#include "util/file_facts.h"
#include "util/file_identity.h"
#include "util/file_lock.h"
#include "util/sha256.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

// What runs leave beside a document while they make it: its temporary file
// (".sorafumi-" + letters + ".tmp", util::AtomicFile) and the claim on its name
// (".sorafumi-" + a digest of the name + ".claim"), both short whatever the document's name, so
// that a name near the file system's limit still gets them.
const std::string kTemporaryPrefix = std::string(".") + kProgramName + "-";

bool isDocumentTemporary(const std::string& name) {
  static const std::regex pattern("\\" + kTemporaryPrefix + R"([a-z0-9]{12,16}\.(tmp|claim))");
  return std::regex_match(name, pattern);
}

fs::path claimPath(const fs::path& destination) {
  return destination.parent_path() /
         (kTemporaryPrefix + util::sha256OfBytes(destination.filename().string()).substr(0, 16) +
          ".claim");
}

void requireNameFits(const fs::path& destination) {
  errno = 0;
  const long longest = ::pathconf(destination.parent_path().c_str(), _PC_NAME_MAX);
  if (longest < 0 && errno != 0) {
    throw std::system_error(errno, std::generic_category(), destination.string());
  }
  if (longest > 0 && destination.filename().string().size() > static_cast<size_t>(longest)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), destination.string());
  }
}

// File names may hold any bytes but "/" and NUL: a line break would end the heading early and
// bytes that are not UTF-8 would make the whole document invalid text.
std::string headingText(std::string_view name) {
  const std::string text = util::decodeUtf8(name);
  std::string heading;
  heading.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      heading += ' ';
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      heading += ' ';  // U+0080..U+009F, NEL among them
      ++i;
    } else {
      heading += text[i];
    }
  }
  return heading;
}

// In a folder with the sticky bit (/tmp, a shared folder made with chmod 1777) only the file's
// owner, the folder's owner and root may replace a file: the final rename would fail.
bool ownersMayReplace(const fs::path& destination, const struct stat& existing) {
  struct stat folder {};
  if (::stat(destination.parent_path().c_str(), &folder) != 0 || (folder.st_mode & S_ISVTX) == 0)
    return true;
  const uid_t me = ::geteuid();
  return me == 0 || me == existing.st_uid || me == folder.st_uid;
}

// Whether the run may put its document at `destination` over what is there.
bool mayReplace(const fs::path& destination, const fs::path& input, const NamingRules& rules) {
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) != 0) return true;
  if (S_ISDIR(existing.st_mode)) return false;
  // Another run's document, written while this one ran: it overlapped this run, so this run
  // cannot be the later of the two.
  if (util::lastChange(existing) >= rules.runStarted) return false;
  const std::optional<std::string> origin = util::recallFact(rules.origins, destination);
  if (origin && *origin != input.string()) return false;
  return ownersMayReplace(destination, existing);
}

}  // namespace

fs::path documentPath(const fs::path& input, const fs::path& outDir,
                      const std::set<fs::path>& taken) {
  // stem() drops the last extension only: talk.final.mp4 gives talk.final.
  const std::string base = input.stem().string() + "_文字起こし";
  fs::path destination = outDir / (base + ".md");
  for (int n = 2; taken.contains(destination); ++n) {
    destination = outDir / (base + "_" + std::to_string(n) + ".md");
  }
  return destination;
}

std::optional<DocumentClaim> DocumentClaim::tryClaim(const fs::path& destination) {
  requireNameFits(destination);
  try {
    std::optional<util::NameClaim> claim = util::NameClaim::tryClaim(claimPath(destination));
    if (!claim) return std::nullopt;
    return DocumentClaim(destination, std::move(*claim));
  } catch (const std::system_error& error) {
    // Errors name the document the user asked for, not the hidden file beside it.
    throw std::system_error(error.code(), destination.string());
  }
}

void DocumentClaim::commit(std::string_view text) {
  util::writeFileAtomically(destination_, text, kTemporaryPrefix);
  claim_.reset();
}

DocumentClaim claimDocument(const fs::path& input, const fs::path& outDir,
                            const NamingRules& rules) {
  // A claim is locked from the moment it is made; a minute covers that moment.
  util::removeUnlocked(
      outDir, isDocumentTemporary, [](const fs::path& file) { return file; },
      std::chrono::minutes(1));
  std::set<fs::path> unavailable = rules.taken;
  for (;;) {
    const fs::path destination = documentPath(input, outDir, unavailable);
    // Judged under the claim, so that no other run can put a document there meanwhile.
    if (std::optional<DocumentClaim> claim = DocumentClaim::tryClaim(destination)) {
      if (mayReplace(destination, input, rules)) return std::move(*claim);
    }
    unavailable.insert(destination);
  }
}

std::string documentText(const fs::path& input, const std::optional<std::string>& link,
                         double duration, const std::vector<std::string>& lines) {
  std::string text = "# " + headingText(input.stem().string()) + " 文字起こし\n\n";
  if (link) text += "- 元のリンク：" + *link + "\n";
  text += "- 長さ：" + hms(duration) + "\n";
  text += "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void saveTranscript(DocumentClaim& claim, const fs::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started) {
  claim.commit(documentText(input, link, duration, lines));
  // A steady clock, so that a change of the system time cannot make the figure wrong.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  say("✅ 保存しました：" + claim.destination().string() + "（" + std::to_string(lines.size()) +
      "行・" + std::to_string(elapsed.count()) + "秒）");
}

}  // namespace sorafumi::job
