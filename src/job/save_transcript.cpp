#include "job/save_transcript.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/hms.h"
#include "common/say.h"
#include "util/atomic_file.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::job {

namespace {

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

void checkDocumentPlace(const fs::path& destination) {
  const fs::path folder = destination.parent_path();
  errno = 0;
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (longest < 0 && errno != 0) {
    throw std::system_error(errno, std::generic_category(), destination.string());
  }
  if (longest > 0 && destination.filename().string().size() > static_cast<size_t>(longest)) {
    throw std::system_error(ENAMETOOLONG, std::generic_category(), destination.string());
  }
  // Made and dropped: the document's own temporary file is made when the text is ready.
  const util::AtomicFile probe(destination);
}

void saveTranscript(const fs::path& destination, const fs::path& input,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started) {
  const std::string base = input.stem().string();
  std::string text = "# " + headingText(base) + " 文字起こし\n\n";
  if (link) text += "- 元のリンク：" + *link + "\n";
  text += "- 長さ：" + hms(duration) + "\n";
  text += "- 音声認識で機械的に文字にしたもの。話す人の区別・言い間違いの直しはしていない\n\n";
  for (const std::string& line : lines) text += line + "\n";

  util::writeFileAtomically(destination, text);

  // A steady clock, so that a change of the system time cannot make the figure wrong.
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  say("✅ 保存しました：" + destination.string() + "（" + std::to_string(lines.size()) + "行・" +
      std::to_string(elapsed.count()) + "秒）");
}

}  // namespace sorafumi::job
