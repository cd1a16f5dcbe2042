#include "common/is_link.h"

namespace sorafumi {

bool isLink(std::string_view text) {
  return text.starts_with("http://") || text.starts_with("https://");
}

}  // namespace sorafumi
