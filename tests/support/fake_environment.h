#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tagsmith::testing {

// An environment of chosen variables; names match exactly, as on the host.
class FakeEnvironment : public Environment {
 public:
  FakeEnvironment& Set(std::string_view name, std::string_view value) {
    variables_[std::string(name)] = std::string(value);
    return *this;
  }
  FakeEnvironment& Unset(std::string_view name) {
    variables_.erase(std::string(name));
    return *this;
  }
  std::string Get(std::string_view name) const override {
    auto it = variables_.find(std::string(name));
    return it == variables_.end() ? std::string() : it->second;
  }

 private:
  std::map<std::string, std::string> variables_;
};

}  // namespace tagsmith::testing
