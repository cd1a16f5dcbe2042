#include "common/transfer_status.h"

#include <cstdio>

#include "common/hms.h"
#include "common/status_line.h"

namespace sorafumi {

namespace {

std::string sizeText(double bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else if (bytes < 1e6) {
    std::snprintf(text, sizeof text, "%.1f KB", bytes / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  }
  return text;
}

}  // namespace

std::string transferStatus(const std::string& what, std::uintmax_t received, std::uintmax_t total,
                           std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double got = static_cast<double>(received);
  std::string text = "  " + what + " " + sizeText(got);
  if (total > 0) {
    const double all = static_cast<double>(total);
    text +=
        " / " + sizeText(all) + "（" + std::to_string(static_cast<int>(100 * got / all)) + "%）";
  }
  if (seconds > 0 && received > 0) {
    const double speed = got / seconds;
    text += "・" + sizeText(speed) + "/秒";
    if (total > received) text += "・残り " + hms((static_cast<double>(total) - got) / speed);
  }
  return text;
}

util::TransferProgress liveTransferStatus(std::string what) {
  const auto started = std::chrono::steady_clock::now();
  return [what = std::move(what), started](std::uintmax_t received, std::uintmax_t total) {
    if (!statusLineDue()) return;
    showStatus(transferStatus(what, received, total, std::chrono::steady_clock::now() - started));
  };
}

}  // namespace sorafumi
