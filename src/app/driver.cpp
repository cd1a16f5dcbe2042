#include "app/driver.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>

#include "app/user_path.h"
#include "common/failure.h"
#include "common/is_link.h"
#include "common/say.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::app {

namespace {

const char* const usageLine =
    "使い方：sorafumi <ファイル または リンク> [...] [--out <保存先フォルダ>]";

// The user-facing text of an error: our own message as it is, anything else as the platform
// describes it.
std::string detailOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    return failure.message();
  } catch (const std::exception& other) {
    return other.what();
  } catch (...) {
    return "不明なエラーが起きました";
  }
}

// Takes the first "--out" that has a value after it out of `args`.
std::optional<fs::path> takeOutFolder(std::vector<std::string>& args, const fs::path& home) {
  const auto it = std::find(args.begin(), args.end(), "--out");
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  fs::path folder = absoluteUserPath(*(it + 1), home);
  args.erase(it, it + 2);
  return folder;
}

int runSetup(const std::string& word, const Operations& ops) {
  try {
    if (word == "--setup") ops.prepareJapanese();
    ops.ensureDownloader(word == "--update-downloader");
  } catch (...) {
    say("❌ " + detailOf(std::current_exception()));
    return 1;
  }
  const std::string version = util::trimWhitespaceAndNewlines(ops.downloaderVersion());
  say("✅ 準備できました（リンクから保存する道具：" + version + "）");
  return 0;
}

// Handles one input to its end; returns false when it failed (and has said why).
bool handleInput(const std::string& input, const std::optional<fs::path>& outFolder,
                 const Settings& settings, const Operations& ops,
                 const job::Recogniser& recognise) {
  try {
    if (isLink(input)) {
      const fs::path folder = outFolder ? *outFolder : settings.linkOutDir;
      const fs::path audio = ops.fetchFromLink(input, folder);
      ops.process(audio, folder, input, recognise);
      return true;
    }
    const fs::path file = standardUserPath(input, settings.home);
    std::error_code error;
    // Only a file that is surely absent is "not found"; one behind a folder that may not be
    // entered goes on to the job, which names the cause.
    if (!fs::exists(file, error) && !error) {
      say("❌ 見つかりません：" + file.string());
      return false;
    }
    const fs::path folder = outFolder ? *outFolder : file.parent_path();
    fs::create_directories(folder);
    ops.process(file, folder, std::nullopt, recognise);
    return true;
  } catch (...) {
    say("❌ " + input + "：" + detailOf(std::current_exception()));
    return false;
  }
}

}  // namespace

int runDriver(std::vector<std::string> args, const Settings& settings, const Operations& ops) {
  const std::optional<fs::path> outFolder = takeOutFolder(args, settings.home);

  if (args.size() == 1 && (args[0] == "--setup" || args[0] == "--update-downloader"))
    return runSetup(args[0], ops);

  if (args.empty()) {
    say(usageLine);
    return 1;
  }

  // The loaded recogniser is held here for the whole run and released before the driver
  // returns, while the engine is still whole.
  job::Recogniser recognise;
  try {
    recognise = ops.prepareJapanese();
  } catch (...) {
    say("❌ " + detailOf(std::current_exception()));
    return 1;
  }

  int64_t failures = 0;
  for (const std::string& input : args) {
    if (!handleInput(input, outFolder, settings, ops, recognise)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace sorafumi::app
