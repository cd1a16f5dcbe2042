#include "app/driver.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <system_error>

#include "app/user_path.h"
#include "common/error_words.h"
#include "common/failure.h"
#include "common/is_link.h"
#include "common/say.h"
#include "util/file_identity.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace sorafumi::app {

namespace {

const char* const usageLine =
    "使い方：sorafumi <ファイル または リンク> [...] [--out <保存先フォルダ>]";

// The user-facing text of an error: our own message as it is, a platform error in the user's
// words, anything else as it describes itself.
std::string detailOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Failure& failure) {
    return failure.message();
  } catch (const std::bad_alloc&) {
    return "メモリが足りません";
  } catch (const std::exception& other) {
    return errorInWords(other);
  } catch (...) {
    return "不明なエラーが起きました";
  }
}

// Says a failure: `lead` (which may hold a name as the user typed it) and the first line of
// `detail` as one line, then the other lines of `detail`, for a message may span lines.
void sayFailure(const std::string& lead, const std::string& detail) {
  const size_t end = detail.find('\n');
  say(lead + detail.substr(0, end));
  if (end != std::string::npos) sayLines(std::string_view(detail).substr(end + 1));
}

// The options that take a folder: only the first of each, and only with a value after it.
const char* const kFolderOptions[] = {"--out", "--stage", "--place"};
// The options that take a value: the folders, and the model's name.
const char* const kValueOptions[] = {"--out", "--stage", "--place", "--model"};

bool isFolderOption(const std::string& arg) {
  return std::find(std::begin(kFolderOptions), std::end(kFolderOptions), arg) !=
         std::end(kFolderOptions);
}

// Takes the first `option` that has a value after it out of `args`; the folder is normalised by
// text, so that "a/../b" neither shows nor creates "a".
std::optional<fs::path> takeFolder(std::vector<std::string>& args, const std::string& option,
                                   const fs::path& home) {
  const auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  fs::path folder = standardUserPath(*(it + 1), home);
  args.erase(it, it + 2);
  return folder;
}

// Takes the first `option` that has a value after it out of `args`, with its value.
std::optional<std::string> takeValue(std::vector<std::string>& args, const std::string& option) {
  const auto it = std::find(args.begin(), args.end(), option);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  return value;
}

bool isSetupWord(const std::string& arg) {
  return arg == "--setup" || arg == "--update-downloader" || arg == "--models";
}

std::string versionLine(const Operations& ops) {
  return std::string("sorafumi ") + SORAFUMI_VERSION + " (whisper.cpp " + ops.engineVersion() +
         "; " + ops.computeDevice() + ")";
}

// One text, kept whole so that it reads as the user sees it.
std::string helpText(const Settings& settings) {
  return std::string(usageLine) +
         "\n"
         "\n"
         "日本語の話し声を文字にして、話した時刻つきの Markdown "
         "ファイル（元の名前_文字起こし.md）に保存します。\n"
         "音声・動画のファイルと、動画などのリンク（http:// か https:// "
         "で始まるもの）を、いくつでも並べて渡せます。\n"
         "\n"
         "  sorafumi <ファイル または リンク> ...  文字にする（初回は音声認識モデル約870MB "
         "をダウンロードします）\n"
         "  sorafumi --setup                      "
         "文字にする準備と、リンクから保存する道具の用意だけをする\n"
         "  sorafumi --update-downloader          リンクから保存する道具（yt-dlp）を最新にする\n"
         "  sorafumi --models                     入っている音声認識モデルと既定のものを出す\n"
         "\n"
         "ほかのマシンに手分けして文字にしてもらうとき（GNU parallel での手順は man sorafumi）：\n"
         "  sorafumi --stage <フォルダ> <入力> ...  文字起こしを <フォルダ>/<入力>/ "
         "に置く（入力はいまのフォルダからの相対パスかリンク）\n"
         "  sorafumi --place <フォルダ>             返ってきた文字起こしを、元のファイルの隣"
         "（--out があればそこ）に、このマシンで文字にしたときと同じ名前で置く\n"
         "\n"
         "  --out <フォルダ>  文字起こしと、リンクから保存した音声をこのフォルダに置く\n"
         "  --model <名前>    音声認識モデルを選ぶ：tiny・base・small・medium・large-v3-turbo"
         "（-q8_0 か -q5_0 をつけると量子化）、Hugging Face の 持ち主/名前[@版]、"
         "ファイルかフォルダ\n"
         "  --                これより後ろは、- で始まっていてもファイル名として扱う\n"
         "  -h, --help        この説明を出す\n"
         "  --version         版を出す\n"
         "\n"
         "保存先（--out がないとき）：\n"
         "  ファイル：元のファイルと同じフォルダ\n"
         "  リンク：" +
         settings.linkOutDir.string() +
         "\n"
         "  音声認識モデルと yt-dlp：" +
         settings.supportDir.string() +
         "\n"
         "\n"
         "環境変数：\n"
         "  SORAFUMI_MODEL         使う音声認識モデル（--model と同じ書き方。--model が優先）\n"
         "  HF_ENDPOINT            モデルを取ってくる Hugging Face の場所\n"
         "  SORAFUMI_VAD_MODEL     代わりに使う音声区間検出モデル。none で検出を使わない\n"
         "  SORAFUMI_WORKERS       ひとつのファイルの部分をいくつ同時に文字にするか（正の整数）\n"
         "  SORAFUMI_RELEASE_BASE  yt-dlp を取ってくる場所（/ で終わる URL）";
}

// Whether `arg` names something that exists, as an input would be looked for.
bool namesAFile(const std::string& arg, const Settings& settings) {
  std::error_code error;
  return fs::exists(standardUserPath(arg, settings.home), error);
}

// The first argument among the options that ends the run at once (help, version, an unknown
// option), with the status; nothing when there is none. A word beginning with "-" that names
// an existing file is an input, not an option.
std::optional<int> answerOption(const std::vector<std::string>& options, const Settings& settings,
                                const Operations& ops) {
  for (const std::string& arg : options) {
    if (arg == "-h" || arg == "--help") {
      sayLines(helpText(settings));
      return 0;
    }
    if (arg == "--version") {
      // Naming the device loads the engine's backends, which fails on a damaged installation.
      try {
        say(versionLine(ops));
      } catch (...) {
        say("❌ " + detailOf(std::current_exception()));
        return 1;
      }
      return 0;
    }
    if (arg.starts_with('-') && !isFolderOption(arg) && !isSetupWord(arg) &&
        !namesAFile(arg, settings)) {
      say(usageLine);
      say("❌ 知らないオプションです：" + arg + "（- で始まるファイルは sorafumi -- " + arg +
          " のように渡してください）");
      return 2;
    }
  }
  return std::nullopt;
}

// An empty folder after "--out", "--stage" or "--place" (which would otherwise mean the
// current folder without a word), an empty model's name after "--model", or none at all, said; the
// status for it (2, like an unknown option), or nothing when there is none.
std::optional<int> refuseEmptyFolder(const std::vector<std::string>& args) {
  for (const char* option : kValueOptions) {
    const auto it = std::find(args.begin(), args.end(), option);
    if (it == args.end()) continue;
    if (it + 1 == args.end()) {
      // Last on the line, it would otherwise be taken for an input of that name, after the work.
      say(usageLine);
      say(std::string("❌ ") + option +
          (std::string(option) == "--model" ? " の後にモデルの名前を指定してください"
                                            : " の後にフォルダを指定してください"));
      return 2;
    }
    if (!(it + 1)->empty()) continue;
    say(usageLine);
    if (std::string(option) == "--model") {
      say("❌ --model のモデルの名前が空です（tiny・small などの名前か、Hugging Face "
          "の「持ち主/名前」を指定してください）");
    } else if (std::string(option) == "--out") {
      say("❌ --out の保存先が空です（保存先のフォルダを指定してください）");
    } else {
      say(std::string("❌ ") + option + " のフォルダが空です（フォルダを指定してください）");
    }
    return 2;
  }
  return std::nullopt;
}

// A setting from the environment the run cannot go on with, said with the value at fault; the
// status for it (2, like a usage error), or nothing when all is well.
std::optional<int> refuseSettings(const Settings& settings) {
  if (settings.workers && !workerCount(settings)) {
    say("❌ SORAFUMI_WORKERS の値「" + *settings.workers +
        "」は使えません（1 以上の整数を指定してください）");
    return 2;
  }
  return std::nullopt;
}

int runSetup(const std::string& word, const std::optional<std::string>& model,
             const Operations& ops) {
  if (word == "--models") {
    for (const std::string& line : ops.listModels()) say(line);
    return 0;
  }
  try {
    if (word == "--setup") ops.prepareJapanese(model);
    ops.ensureDownloader(word == "--update-downloader");
  } catch (...) {
    sayFailure("❌ ", detailOf(std::current_exception()));
    return 1;
  }
  const std::string version = util::trimWhitespaceAndNewlines(ops.downloaderVersion());
  say("✅ 準備できました（リンクから保存する道具：" + version + "）");
  return 0;
}

// What a run keeps from one input to the next.
struct Run {
  std::optional<fs::path> outFolder;
  // "--model": the recognition model by name, in place of SORAFUMI_MODEL's.
  std::optional<std::string> model;
  // "--stage": each input's document goes to its staged folder in here, for another machine.
  std::optional<fs::path> stageDir;
  job::ChunkRecogniser recognise;
  // The documents written so far: a later input of the same name never replaces one.
  std::set<fs::path> written;
  // The downloader, once it has been checked (at the first link, once a run).
  std::optional<fs::path> downloader;
  // When the run began: documents that other runs write from then on are never replaced.
  std::chrono::system_clock::time_point started = util::fileClockNow();
};

// Where the document of `input` goes: its staged folder, the "--out" folder, else `otherwise`.
fs::path outputFolder(const std::string& input, const Run& run, const fs::path& otherwise) {
  if (run.stageDir) return document::stagedFolder(*run.stageDir, input);
  return run.outFolder ? *run.outFolder : otherwise;
}

// Hands `media`, the file of `input` as typed (saved from it when `input` is a link), to the
// job, its document going to `folder`; returns the document written.
fs::path transcribe(const fs::path& media, const fs::path& folder, const std::string& input,
                    Run& run, const Operations& ops) {
  const job::Job job{
      .input = media,
      .outDir = folder,
      .link = isLink(input) ? std::optional<std::string>(input) : std::nullopt,
      .taken = run.written,
      .runStarted = run.started,
      .stagedAs = run.stageDir ? std::optional<std::string>(input) : std::nullopt,
  };
  return ops.process(job, run.recognise);
}

// Saves the audio behind `link` and hands it to the job; returns the document written.
fs::path transcribeLink(const std::string& link, Run& run, const Settings& settings,
                        const Operations& ops) {
  const fs::path folder = outputFolder(link, run, settings.linkOutDir);
  if (!run.downloader) run.downloader = ops.ensureDownloader(false);
  return transcribe(ops.fetchFromLink(link, folder, *run.downloader), folder, link, run, ops);
}

// Hands the existing `file`, typed as `input`, to the job; returns the document written.
fs::path transcribeFile(const fs::path& file, const std::string& input, Run& run,
                        const Operations& ops) {
  const fs::path folder = outputFolder(input, run, file.parent_path());
  fs::create_directories(folder);
  return transcribe(file, folder, input, run, ops);
}

// Handles one input to its end; returns false when it failed (and has said why).
bool handleInput(const std::string& input, Run& run, const Settings& settings,
                 const Operations& ops) {
  try {
    if (isLink(input)) {
      run.written.insert(transcribeLink(input, run, settings, ops));
      return true;
    }
    const fs::path file = redirectedFile(standardUserPath(input, settings.home));
    run.written.insert(transcribeFile(file, input, run, ops));
    return true;
  } catch (...) {
    sayFailure("❌ " + input + "：", detailOf(std::current_exception()));
    return false;
  }
}

// Puts one staged document in place: beside the file it was made from here, or, for a link,
// where the link's audio would have gone; "--out" for either. Returns the document's place;
// nothing when another run placed it.
std::optional<fs::path> placeStaged(const document::StagedDocument& staged, Run& run,
                                    const Settings& settings, const Operations& ops) {
  if (staged.refusal) throw Failure(*staged.refusal);
  fs::path input;
  fs::path folder;
  if (isLink(staged.input)) {
    if (!staged.audio)
      throw Failure("リンクから保存した音声が、文字起こしと一緒に返ってきていません");
    folder = run.outFolder ? *run.outFolder : settings.linkOutDir;
    input = folder / staged.audio->filename();
  } else {
    // The input as "--stage" took it, typed here: relative to the current folder, with no
    // tilde to expand.
    input = (fs::current_path() / staged.input).lexically_normal();
    std::error_code error;
    if (!fs::is_regular_file(input, error))
      throw Failure("元のファイルがこのマシンに見つかりません：" + input.string());
    folder = run.outFolder ? *run.outFolder : input.parent_path();
  }
  fs::create_directories(folder);
  return ops.placeDocument({.staged = staged,
                            .input = input,
                            .outDir = folder,
                            .taken = run.written,
                            .runStarted = run.started});
}

// "--place": every document that came back into `stageDir`, each to its end (in place, or one
// line that names it and says why not) before the next.
int runPlace(const fs::path& stageDir, Run& run, const Settings& settings, const Operations& ops) {
  std::vector<document::StagedDocument> staged;
  try {
    std::error_code error;
    if (!fs::exists(stageDir, error) && !error) {
      say("❌ 見つかりません：" + stageDir.string());
      return 1;
    }
    staged = ops.stagedDocuments(stageDir);
  } catch (...) {
    say("❌ " + detailOf(std::current_exception()));
    return 1;
  }
  int64_t failures = 0;
  for (const document::StagedDocument& document : staged) {
    try {
      if (const std::optional<fs::path> placed = placeStaged(document, run, settings, ops))
        run.written.insert(*placed);
    } catch (...) {
      say("❌ " + document.document.string() + "：" + detailOf(std::current_exception()));
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

// Options that cannot go together, said; the status for them (2, like a usage error), or
// nothing when all is well.
std::optional<int> refuseCombinations(const std::optional<fs::path>& place, const Run& run,
                                      bool inputs) {
  std::string why;
  if (place && run.stageDir) {
    why = "--place と --stage は一緒に使えません";
  } else if (run.stageDir && run.outFolder) {
    why = "--stage と --out は一緒に使えません（置き場所は、元のマシンの --place が決めます）";
  } else if (place && inputs) {
    why = "--place には、返ってきたフォルダのほかに入力を渡せません";
  }
  if (why.empty()) return std::nullopt;
  say(usageLine);
  say("❌ " + why);
  return 2;
}

// Takes "--" and whatever follows it out of `args`: inputs, even those that begin with "-".
std::vector<std::string> takeAfterOptions(std::vector<std::string>& args) {
  std::vector<std::string> afterOptions;
  if (const auto dashes = std::find(args.begin(), args.end(), "--"); dashes != args.end()) {
    afterOptions.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  return afterOptions;
}

// Whether the local file `input` can be an input at all, looked at before anything is
// downloaded or loaded for the run; says why not.
bool mayBeInput(const std::string& input, const Run& run, const Settings& settings,
                const Operations& ops) {
  try {
    // An input that cannot be staged is refused before anything is looked at.
    if (run.stageDir) document::stagedFolder(*run.stageDir, input);
    const fs::path file = redirectedFile(standardUserPath(input, settings.home));
    std::error_code error;
    // Only a file that is surely absent is "not found"; one behind a folder that may not be
    // entered goes on to the check, which names the cause.
    if (!fs::exists(file, error) && !error) {
      say("❌ 見つかりません：" + file.string());
      return false;
    }
    ops.checkInput(file);
    return true;
  } catch (...) {
    sayFailure("❌ " + input + "：", detailOf(std::current_exception()));
    return false;
  }
}

// Readies the recogniser into `run`, then makes every input's document; the exit status. Local
// files that cannot be inputs are said first: a user should not wait for a model download to
// learn of a typing error, and when no input is left nothing is downloaded.
int runInputs(const std::vector<std::string>& inputs, Run& run, const Settings& settings,
              const Operations& ops) {
  std::vector<std::string> usable;
  for (const std::string& input : inputs) {
    if (isLink(input) || mayBeInput(input, run, settings, ops)) usable.push_back(input);
  }
  int64_t failures = static_cast<int64_t>(inputs.size() - usable.size());
  if (usable.empty()) return 1;
  try {
    run.recognise = ops.prepareJapanese(run.model);
  } catch (...) {
    sayFailure("❌ ", detailOf(std::current_exception()));
    return 1;
  }
  for (const std::string& input : usable) {
    if (!handleInput(input, run, settings, ops)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace

int runDriver(std::vector<std::string> args, const Settings& settings, const Operations& ops) {
  const std::vector<std::string> afterOptions = takeAfterOptions(args);
  if (const std::optional<int> status = refuseEmptyFolder(args)) return *status;
  Run run;
  run.outFolder = takeFolder(args, "--out", settings.home);
  run.stageDir = takeFolder(args, "--stage", settings.home);
  const std::optional<fs::path> place = takeFolder(args, "--place", settings.home);
  run.model = takeValue(args, "--model");
  if (const std::optional<int> status = answerOption(args, settings, ops)) return *status;
  if (const std::optional<int> status = refuseSettings(settings)) return *status;
  if (const std::optional<int> status =
          refuseCombinations(place, run, !args.empty() || !afterOptions.empty()))
    return *status;
  // Placing needs no recogniser: the machine the inputs came from may have no model at all.
  if (place) return runPlace(*place, run, settings, ops);

  if (afterOptions.empty() && args.size() == 1 && isSetupWord(args[0]))
    return runSetup(args[0], run.model, ops);

  args.insert(args.end(), afterOptions.begin(), afterOptions.end());
  if (args.empty()) {
    say(usageLine);
    return 1;
  }

  // The loaded recogniser is held in `run` for the whole run and released before the driver
  // returns, while the engine is still whole.
  return runInputs(args, run, settings, ops);
}

}  // namespace sorafumi::app
