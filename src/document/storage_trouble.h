#pragma once

#include <exception>
#include <string>

namespace sorafumi::document {

// What keeps a job from using a place of the state folder (its journal, the records of which
// input made each document), in Japanese words a user can act on, followed by the platform's
// own detail.
std::string storageTrouble(const std::exception& why);

}  // namespace sorafumi::document
