#include "support/gated_converter.h"

#include <thread>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

GatedConverter::GatedConverter(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_ / "waiting");
  const fs::path program = folder_ / "ffmpeg";
  writeFile(program,
            "#!/bin/sh\n"
            "d='" +
                folder_.string() +
                "'\n"
                ": > \"$d/waiting/$$\"\n"
                "while [ ! -e \"$d/open\" ]; do sleep 0.02; done\n"
                "exec /usr/bin/ffmpeg \"$@\"\n");
  fs::permissions(program, fs::perms(0755));
}

std::string GatedConverter::searchPath() const {
  return folder_.string() + ":/usr/bin:/bin";
}

bool GatedConverter::waitForRuns(int runs, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (namesIn(folder_ / "waiting").size() < static_cast<size_t>(runs)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void GatedConverter::open() const {
  writeFile(folder_ / "open", "");
}
