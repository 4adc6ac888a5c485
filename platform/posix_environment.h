#pragma once

#include <string>
#include <string_view>

#include "platform/environment.h"

namespace tagsmith {

// The environment of this process.
class PosixEnvironment : public Environment {
 public:
  // The variable's value by its exact name (names are case-sensitive on the host, as the
  // original matched them exactly); empty text when it is not set.
  std::string Get(std::string_view name) const override;
};

}  // namespace tagsmith
