#include "platform/progress_line.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/coarse_clock.h"

namespace tagsmith {

ProgressLine::ProgressLine(int fd, int64_t (*nowMs)()) : ProgressLine(fd, isatty(fd) == 1, nowMs) {}

ProgressLine::ProgressLine(int fd, bool terminal, int64_t (*nowMs)())
    : fd_(fd), terminal_(terminal), nowMs_(nowMs != nullptr ? nowMs : CoarseMonotonicMs) {
  if (terminal_) startMs_ = lastMs_ = nowMs_();
}

ProgressLine::~ProgressLine() {
  Erase();
}

void ProgressLine::Update(uint64_t done, uint64_t total) {
  if (!terminal_) return;
  const int64_t now = nowMs_();
  if (now - startMs_ < kDelayMs || (shown_ && now - lastMs_ < kIntervalMs)) return;
  lastMs_ = now;
  // From the line's start, the text, then the rest of a longer line before it cleared. A
  // terminal that takes nothing now (stopped by Ctrl+S, a slow link) misses this one: the pass
  // never waits for its progress.
  if (Write("\r" + Text(done, total) + "\x1b[K", 0)) shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  Write("\r\x1b[K", kEraseWaitMs);
  shown_ = false;
}

std::string ProgressLine::Text(uint64_t done, uint64_t total) {
  std::string text = "tagsmith: " + std::to_string(done);
  if (total == 0) return text + " records";
  const uint64_t percent = done >= total ? 100 : done * 100 / total;
  return text + " of " + std::to_string(total) + " records (" + std::to_string(percent) + "%)";
}

bool ProgressLine::Write(const std::string& bytes, int waitMs) {
  size_t done = 0;
  while (done < bytes.size()) {
    pollfd out{fd_, POLLOUT, 0};
    if (poll(&out, 1, waitMs) <= 0 || (out.revents & POLLOUT) == 0) return done > 0;
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A terminal that cannot take the line is no reason to stop the work it reports on.
    if (n <= 0) return done > 0;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace tagsmith
