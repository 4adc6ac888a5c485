#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace tagsmith::testing {

// The moments at which a fault test cuts a running program short, in milliseconds. They are
// drawn from a window that starts as a whole run's length and narrows to where the writes happen:
// a cut after the last write moves its upper end down, one before the first write its lower end
// up. So a busy machine, on which the program's start and the terminal's answers take longer than
// the run itself, still gets cuts inside the run. The seed makes the draws repeatable.
class KillWindow {
 public:
  KillWindow(uint32_t seed, int64_t runMs)
      : random_(seed), latestMs_(std::max<int64_t>(runMs, 1)) {}

  // Draws the next moment.
  int64_t Draw() {
    drawnMs_ = std::uniform_int_distribution<int64_t>(earliestMs_,
                                                      std::max(earliestMs_, latestMs_))(random_);
    return drawnMs_;
  }

  // Narrows the window by what the cut at the moment drawn last left: newRecords of records.
  void Narrow(size_t newRecords, size_t records) {
    if (newRecords == records) latestMs_ = drawnMs_;
    if (newRecords == 0) earliestMs_ = drawnMs_;
    if (earliestMs_ >= latestMs_) earliestMs_ = latestMs_ / 2;  // the machine's pace changed
  }

 private:
  std::mt19937 random_;
  int64_t earliestMs_ = 0;
  int64_t latestMs_;
  int64_t drawnMs_ = 0;
};

// Whole milliseconds of the steady clock since start.
inline int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace tagsmith::testing
