#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A generated fixture (speech recordings, test models) by file name.
std::filesystem::path fixturePath(const std::string& name);

// Writes `text` to `file`, creating or replacing it.
void writeFile(const std::filesystem::path& file, const std::string& text);
// All bytes of `file`; empty when it cannot be read.
std::string readFile(const std::filesystem::path& file);

// The names of the entries directly inside `folder`; none when it cannot be listed.
std::set<std::string> namesIn(const std::filesystem::path& folder);

// The lines of `text` without their line feeds; a last line without one counts too.
std::vector<std::string> linesOf(const std::string& text);
