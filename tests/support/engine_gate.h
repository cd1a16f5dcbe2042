#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/door.h"
#include "support/temp_dir.h"

// A door at the moment a run asks the engine to decode a chunk, before the engine has done any
// of it: a run started with `environment()` holds that chunk in flight, its live line up, for as
// long as the test needs and at no cost, until the test opens the door or ends the run. The door
// stands in the engine's library, so it holds only where the engine is a shared library (the
// build for every x86-64 processor).
class EngineGate : public Door {
 public:
  using Door::Door;

  // `env` with what makes a run stop at the door the `call`th time it asks the engine to decode
  // (from 1). With speech detection on, a chunk without speech is never decoded and counts for
  // nothing.
  std::map<std::string, std::string> environment(std::map<std::string, std::string> env,
                                                 int call = 1) const {
    env["SORAFUMI_TEST_ENGINE_GATE_CALL"] = std::to_string(call);
    return withPreloadedDoor(std::move(env), "SORAFUMI_TEST_ENGINE_GATE");
  }

  // `env` with what makes a run, the door left open, note the samples it hands the engine at
  // every call that asks it to decode (handed()), which the engine then leaves undecoded: each
  // call succeeds with no segments, so that a long recording costs nothing.
  std::map<std::string, std::string> recording(std::map<std::string, std::string> env) const {
    env["SORAFUMI_TEST_ENGINE_SIZES"] = (folder() / "sizes").string();
    env = withPreloadedDoor(std::move(env), "SORAFUMI_TEST_ENGINE_GATE");
    open();
    return env;
  }

  // How many samples each call handed the engine, in the order of the calls.
  std::vector<int64_t> handed() const {
    std::vector<int64_t> sizes;
    std::error_code none;
    if (!std::filesystem::exists(folder() / "sizes", none)) return sizes;
    for (const std::string& line : linesOf(readFile(folder() / "sizes")))
      sizes.push_back(std::stoll(line));
    return sizes;
  }
};
