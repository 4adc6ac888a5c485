#include "platform/posix_environment.h"

#include <cstdlib>

namespace tagsmith {

std::string PosixEnvironment::Get(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace tagsmith
