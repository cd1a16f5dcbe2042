#include "support/stand_in.h"

#include "support/temp_dir.h"

namespace fs = std::filesystem;

StandIn::StandIn(fs::path folder) : folder_(std::move(folder)) {
  fs::create_directories(folder_);
}

void StandIn::answer(int n, const Answer& a) const {
  const std::string suffix = "." + std::to_string(n);
  writeFile(folder_ / ("status" + suffix), std::to_string(a.status));
  writeFile(folder_ / ("out" + suffix), a.out);
  writeFile(folder_ / ("err" + suffix), a.err);
  if (a.writeOutput) writeFile(folder_ / ("write" + suffix), "");
  if (!a.shell.empty()) writeFile(folder_ / ("shell" + suffix), a.shell);
}

std::string StandIn::script() const {
  return "#!/bin/sh\n"
         "if [ \"$#\" = 1 ] && [ \"$1\" = --version ]; then echo " +
         std::string(kStandInVersion) +
         "; exit 0; fi\n"
         "d='" +
         folder_.string() +
         "'\n"
         "n=$(ls \"$d\" | grep -c '^args\\.')\n"
         "n=$((n + 1))\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/args.$n\"\n"
         "[ -f \"$d/shell.$n\" ] && . \"$d/shell.$n\"\n"
         "if [ -f \"$d/write.$n\" ]; then for last; do :; done; echo data > \"${last#file:}\"; fi\n"
         "[ -f \"$d/out.$n\" ] && cat \"$d/out.$n\"\n"
         "[ -f \"$d/err.$n\" ] && cat \"$d/err.$n\" >&2\n"
         "[ -f \"$d/status.$n\" ] && exit \"$(cat \"$d/status.$n\")\"\n"
         "exit 1\n";
}

fs::path StandIn::install(const std::string& name) const {
  const fs::path program = folder_ / name;
  writeFile(program, script());
  fs::permissions(program, fs::perms(0755));
  return program;
}

int StandIn::runs() const {
  int n = 0;
  while (fs::exists(folder_ / ("args." + std::to_string(n + 1)))) ++n;
  return n;
}

std::vector<std::string> StandIn::arguments(int n) const {
  const std::string raw = readFile(folder_ / ("args." + std::to_string(n)));
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(raw.substr(start, end - start));
  }
  return args;
}
