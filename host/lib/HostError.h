// The one error type of the host library. Messages start with the function that
// failed and carry the offending value, so a CLI can print them as they are.
#pragma once

#include <stdexcept>
#include <string>

namespace quorhost {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace quorhost
