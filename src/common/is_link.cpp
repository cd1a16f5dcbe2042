#include "common/is_link.h"

bool isLink(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}
