#include "support/scripted_model.h"

#include <stdexcept>

#include "proc/child_process.h"
#include "support/temp_dir.h"

ModelToolRun runModelTool(const std::vector<std::string>& args) {
  const sorafumi::proc::Result result = sorafumi::proc::capture(SORAFUMI_MODEL_TOOL, args);
  return {result.status, result.err};
}

std::filesystem::path scriptedModel(const std::filesystem::path& model, const std::string& script,
                                    const std::vector<std::string>& options) {
  std::filesystem::path file = model;
  file += ".script";
  writeFile(file, script);
  std::vector<std::string> args = {"--out", model.string(), "--script", file.string()};
  args.insert(args.end(), options.begin(), options.end());
  const ModelToolRun run = runModelTool(args);
  if (run.status != 0) throw std::runtime_error("make_test_model failed: " + run.err);
  return model;
}
