#pragma once

#include <string>
#include <string_view>

namespace tagsmith {

// The process environment.
class Environment {
 public:
  virtual ~Environment() = default;
  // The value of the variable of exactly this name; empty text when it is not set.
  virtual std::string Get(std::string_view name) const = 0;
};

}  // namespace tagsmith
