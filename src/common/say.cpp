#include "common/say.h"

#include <string>

#include "common/status_line.h"

namespace sorafumi {

void say(std::string_view line) {
  std::string text(line);
  text += '\n';
  detail::writeAboveStatus(text);
}

}  // namespace sorafumi
