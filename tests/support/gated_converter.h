#pragma once

#include <chrono>
#include <filesystem>
#include <string>

// The real converter behind a door that the test opens: every run of the program that reaches
// its conversion waits there, so that several runs are known to be at the same point at once
// (their names claimed, their journals opened) before any goes on. Once the door is open, each
// run is handed to /usr/bin/ffmpeg unchanged.
class GatedConverter {
 public:
  // Installs the converter as "ffmpeg" in `folder`, which is created.
  explicit GatedConverter(std::filesystem::path folder);

  // A PATH value that finds this converter first.
  std::string searchPath() const;

  // Waits until `runs` runs wait at the door, or `limit` passes; whether they do.
  bool waitForRuns(int runs, std::chrono::seconds limit) const;

  void open() const;

 private:
  std::filesystem::path folder_;
};
