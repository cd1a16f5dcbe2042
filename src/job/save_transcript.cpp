#include "job/save_transcript.h"

#include "common/hms.h"
#include "common/say.h"
#include "util/atomic_file.h"

namespace sorafumi::job {

void saveTranscript(const std::filesystem::path& input, const std::filesystem::path& outDir,
                    const std::optional<std::string>& link, double duration,
                    const std::vector<std::string>& lines,
                    std::chrono::steady_clock::time_point started) {
  // stem() drops the last extension only: talk.final.mp4 gives talk.final.
  const std::string base = input.stem().string();
  const std::filesystem::path destination = outDir / (base + "_文字起こし.md");

  std::string text = "# " + base + " 文字起こし\n\n";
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
