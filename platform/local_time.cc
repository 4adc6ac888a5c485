#include "platform/local_time.h"

#include <ctime>

namespace tagsmith {

int64_t WallClockSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

std::string IsoLocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return "?";
  char text[40];
  if (strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "?";
  // strftime writes the offset as +0100; ISO 8601's extended form, which the date and time use,
  // puts a colon in it.
  std::string iso(text);
  if (iso.size() >= 5) iso.insert(iso.size() - 2, ":");
  return iso;
}

}  // namespace tagsmith
