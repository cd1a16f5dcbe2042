#pragma once

// Recognition models whose decoder emits a fixed script in every 30-second window, made at test
// time by the model tool (make_test_model --script; its usage describes the script).

#include <filesystem>
#include <string>
#include <vector>

// How a run of the model tool ended.
struct ModelToolRun {
  int status = -1;  // -1 when it did not exit
  std::string err;  // its standard error
};

// Runs the model tool with `args` to its end.
ModelToolRun runModelTool(const std::vector<std::string>& args);

// Writes `script` beside `model` and makes `model` from it with the tool's `options` (none: the
// tiny shape in q8_0); returns `model`. Throws when the tool refuses.
std::filesystem::path scriptedModel(const std::filesystem::path& model, const std::string& script,
                                    const std::vector<std::string>& options = {"--type", "q8_0"});
