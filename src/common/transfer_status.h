#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "util/http_download.h"

namespace sorafumi {

// The live line of a download named `what`: bytes so far and in all, the share done, the speed
// and the time left, as far as they are known (`total` 0: the size is not known yet).
std::string transferStatus(const std::string& what, std::uintmax_t received, std::uintmax_t total,
                           std::chrono::steady_clock::duration elapsed);

// Progress for downloadToFile() that shows transferStatus() on the live line, timed from the
// moment it is made.
util::TransferProgress liveTransferStatus(std::string what);

}  // namespace sorafumi
