#pragma once

#include <cstdint>
#include <string>

namespace tagsmith {

// A one-line report of long work without a screen ("tagsmith: 120000 of 1000000 records (12%)")
// on standard error, for the sysop who watches a pass from a shell. It is shown only when the
// descriptor is a terminal, only once the work has gone on for kDelayMs, at most once every
// kIntervalMs, and it is erased at the end, so that nothing of it stays in the terminal, a log
// or a pipe. A terminal that takes nothing (stopped, or a stalled link) never holds the work up:
// a line it cannot take now is left out.
class ProgressLine {
 public:
  static constexpr int64_t kDelayMs = 1000;
  static constexpr int64_t kIntervalMs = 100;
  // How long the end waits for a terminal that takes nothing to take the erasing.
  static constexpr int kEraseWaitMs = 200;

  // On `fd`, when it is a terminal; `nowMs` is a millisecond clock (null: a coarse monotonic
  // one).
  explicit ProgressLine(int fd, int64_t (*nowMs)() = nullptr);
  // The same with whether `fd` counts as a terminal given.
  ProgressLine(int fd, bool terminal, int64_t (*nowMs)());
  // Erase().
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `done` of `total` records (total 0: not known). Cheap when nothing is to be shown.
  void Update(uint64_t done, uint64_t total);
  // Takes the line away again when it was shown.
  void Erase();

  // The text of the line for `done` of `total`.
  static std::string Text(uint64_t done, uint64_t total);

 private:
  // Writes `bytes` once `fd` takes them, waiting at most `waitMs` for it each time; whether any
  // of them went out.
  bool Write(const std::string& bytes, int waitMs);

  int fd_;
  bool terminal_;
  int64_t (*nowMs_)();
  int64_t startMs_ = 0;
  int64_t lastMs_ = 0;
  bool shown_ = false;
};

}  // namespace tagsmith
