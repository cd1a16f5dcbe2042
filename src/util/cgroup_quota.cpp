#include "util/cgroup_quota.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "util/file_read.h"

namespace fs = std::filesystem;

namespace sorafumi::util {

namespace {

std::optional<std::string> firstLine(const fs::path& file) {
  const std::optional<std::string> text = systemFileText(file);
  if (!text || text->empty()) return std::nullopt;
  return text->substr(0, text->find('\n'));
}

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Processors for `quota` of every `period` microseconds, rounded up: a quota of 1.5 processors
// keeps two busy for part of the time, and one thread too few would leave half a processor idle.
std::optional<int> processorsFor(double quota, double period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  const double processors = std::ceil(quota / period);
  // A quota beyond any machine (cgroup v1 takes 3e12 µs a millisecond) limits nothing; it
  // must not wrap around to a small or negative count.
  if (!(processors < static_cast<double>(std::numeric_limits<int>::max()))) {
    return std::numeric_limits<int>::max();
  }
  return std::max(1, static_cast<int>(processors));
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> parts;
  while (!line.empty()) {
    const size_t space = line.find(' ');
    if (space != 0) parts.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  return parts;
}

bool listed(std::string_view list, std::string_view item) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == item) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Where the v2 hierarchy, or the v1 hierarchy that carries a controller, is mounted, and which
// group is its root there (a container sees its own group as the root).
struct Mount {
  fs::path point;
  std::string root;
};

std::optional<Mount> findMount(std::string_view mountInfo, bool v2, std::string_view controller) {
  std::istringstream in{std::string(mountInfo)};
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string_view> f = fields(line);
    const auto dash = std::find(f.begin(), f.end(), "-");
    if (dash == f.end() || f.end() - dash < 4 || f.size() < 5) continue;
    const std::string_view type = dash[1];
    const std::string_view options = dash[3];
    if (v2 ? type == "cgroup2" : (type == "cgroup" && listed(options, controller))) {
      return Mount{std::string(f[4]), std::string(f[3])};
    }
  }
  return std::nullopt;
}

// The group folder and every folder above it up to the mount point.
void addWithAncestors(const Mount& mount, std::string_view group, std::vector<fs::path>& out) {
  std::string relative(group);
  if (mount.root != "/" && relative.starts_with(mount.root)) relative.erase(0, mount.root.size());
  const fs::path below = fs::path(relative).relative_path();
  fs::path folder = below.empty() ? mount.point : mount.point / below;
  for (;; folder = folder.parent_path()) {
    out.push_back(folder);
    if (folder == mount.point || !folder.has_relative_path()) break;
  }
}

}  // namespace

std::optional<int> quotaProcessors(const fs::path& group) {
  if (const auto max = firstLine(group / "cpu.max")) {
    // "max 100000" (no limit) or "<quota> <period>", in microseconds.
    const std::vector<std::string_view> f = fields(*max);
    if (f.size() != 2 || f[0] == "max") return std::nullopt;
    const auto quota = number(f[0]);
    const auto period = number(f[1]);
    if (!quota || !period) return std::nullopt;
    return processorsFor(*quota, *period);
  }
  const auto quota = firstLine(group / "cpu.cfs_quota_us");
  const auto period = firstLine(group / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = number(*quota);
  const auto p = number(*period);
  if (!q || !p) return std::nullopt;  // -1: no limit
  return processorsFor(*q, *p);
}

std::vector<fs::path> cgroupsOf(std::string_view procSelfCgroup, std::string_view mountInfo,
                                std::string_view controller) {
  std::vector<fs::path> groups;
  std::istringstream in{std::string(procSelfCgroup)};
  for (std::string line; std::getline(in, line);) {
    // "<id>:<controllers>:<path>"; v2 is "0::<path>".
    const size_t first = line.find(':');
    const size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string_view id = std::string_view(line).substr(0, first);
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const std::string_view path = std::string_view(line).substr(second + 1);
    const bool v2 = id == "0" && controllers.empty();
    if (!v2 && !listed(controllers, controller)) continue;
    if (const auto mount = findMount(mountInfo, v2, controller))
      addWithAncestors(*mount, path, groups);
  }
  return groups;
}

}  // namespace sorafumi::util
