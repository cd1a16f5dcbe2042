#pragma once

#include <map>
#include <string>

#include "support/door.h"

// A door just before a run puts a document in place (renames it into its name): every run
// started with `environment()` stops there, with its claims held and everything that goes
// before the document done, until the test opens it or ends the run.
class PlaceGate : public Door {
 public:
  using Door::Door;

  // `env` with what makes a run stop at the door.
  std::map<std::string, std::string> environment(std::map<std::string, std::string> env) const {
    return withPreloadedDoor(std::move(env), "SORAFUMI_TEST_PLACE_GATE");
  }
};
