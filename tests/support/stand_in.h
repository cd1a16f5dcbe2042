#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A scripted stand-in for an outside program (the downloader, the converter), for the tests
// whose point is the contract with that program. It is a shell script that records each run's
// arguments and answers as the test arranged; runs are numbered from 1.
//
// "--version" alone prints kStandInVersion and exits 0, without counting as a run.
inline constexpr const char* kStandInVersion = "2099.12.31";

class StandIn {
 public:
  // Keeps its records in `folder`, which is created.
  explicit StandIn(std::filesystem::path folder);

  // What run n does: writes `out` to standard output and `err` to standard error, first
  // writing "data" into the file named by its last argument (less a "file:" prefix) when
  // `writeOutput`, and exits with `status`. A run with no answer exits with status 1.
  struct Answer {
    int status = 1;
    std::string out;
    std::string err;
    bool writeOutput = false;
    std::string shell;  // commands the run carries out first, for behaviour beyond the above
  };
  void answer(int n, const Answer& answer) const;
  void answer(int n, int status, const std::string& out, const std::string& err = "") const {
    answer(n, Answer{status, out, err, false, ""});
  }

  // The script's text: install it wherever the program is looked for.
  std::string script() const;
  // The script written into the records folder as an executable called `name`; its path.
  std::filesystem::path install(const std::string& name) const;

  int runs() const;
  std::vector<std::string> arguments(int n) const;

 private:
  std::filesystem::path folder_;
};
