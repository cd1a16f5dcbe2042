#include "app/operations.h"

#include "common/failure.h"

namespace {

[[noreturn]] void notAvailableYet() {
  throw Failure("この機能はまだ使えません（準備中です）");
}

}  // namespace

Operations realOperations() {
  Operations ops;
  // Each entry is replaced by the real operation when it lands.
  ops.prepareJapanese = [] {};
  ops.ensureDownloader = [](bool) { notAvailableYet(); };
  ops.downloaderVersion = [] { return std::string(); };
  ops.fetchFromLink = [](const std::string&,
                         const std::filesystem::path&) -> std::filesystem::path {
    notAvailableYet();
  };
  ops.process = [](const std::filesystem::path&, const std::filesystem::path&,
                   const std::optional<std::string>&) { notAvailableYet(); };
  return ops;
}
