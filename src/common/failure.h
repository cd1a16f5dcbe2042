#pragma once

#include <stdexcept>
#include <string>

namespace sorafumi {

// The program's one error type. `message` is a finished Japanese text for the user, ready
// to print after "❌ "; it may span several lines. Errors of the platform (file system,
// network, engine) travel beside it as other std::exception types.
class Failure : public std::runtime_error {
 public:
  explicit Failure(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace sorafumi
