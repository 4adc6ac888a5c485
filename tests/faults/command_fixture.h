#pragma once

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/binary_fixture.h"
#include "tests/support/log_line.h"
#include "tests/support/plain_process.h"
#include "tests/support/temp_dir.h"

namespace tagsmith::testing {

// The real program without a terminal (as cron runs it) over the user base under `drive`
// (drive C:, with EZY naming C:\EZY), in the current directory `cwd`, with its own home and
// journal folder under `state`; waits for its end.
struct CommandRun {
  std::optional<int> status;
  std::string out;
  std::string err;
  int exitStatus() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
};

inline PlainProcess::Options CommandOptions(const TempDir& drive, const TempDir& cwd,
                                            const TempDir& state,
                                            const std::vector<std::string>& args) {
  PlainProcess::Options options;
  options.argv = {BinaryPath()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.environment = {{"TAGSMITH_DRIVE_C", drive.path()},
                         {"EZY", "C:\\EZY"},
                         {"HOME", state / "home"},
                         {"XDG_STATE_HOME", state / "xdg"},
                         {"TAGSMITH_JOURNAL_DIR", state / "journal"}};
  options.currentDirectory = cwd.path();
  return options;
}

inline CommandRun RunCommand(const PlainProcess::Options& options, int timeoutMs = 60000) {
  PlainProcess process(options);
  CommandRun run;
  run.status = process.Wait(timeoutMs);
  run.out = process.out();
  run.err = process.err();
  return run;
}

// Every file under `root` with its size and modification time, for "nothing changed" checks;
// folders appear with a trailing slash.
inline std::map<std::string, std::string> Listing(const std::string& root) {
  std::map<std::string, std::string> listing;
  std::error_code ignored;
  if (!std::filesystem::exists(root, ignored)) return listing;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat info {};
    const std::string path = it->path().string();
    if (lstat(path.c_str(), &info) != 0) continue;
    const std::string name = path.substr(root.size());
    listing[S_ISDIR(info.st_mode) ? name + "/" : name] =
        std::to_string(info.st_size) + " bytes, modified " + std::to_string(info.st_mtim.tv_sec) +
        "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return listing;
}

// Sets the modification and access times of `path` to a fixed moment long ago, so that any
// write to it afterwards shows in its modification time.
inline void MakeOld(const std::string& path) {
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The opens and closes of the files in some folders, as inotify reports them: what a process
// opened, and whether it had any open for writing.
class OpenWatch {
 public:
  OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) close(fd_);
  }
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  bool ok() const { return fd_ >= 0; }
  void Watch(const std::string& folder) {
    const int wd =
        inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE);
    if (wd >= 0) folders_[wd] = folder;
  }

  // The events since the last call, as "open NAME", "close-write NAME", "modify NAME" and
  // "create NAME", NAME relative to its folder's watch.
  std::vector<std::string> Take() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        const std::string name = folders_[event->wd] + "/" + (event->len ? event->name : "");
        if (event->mask & IN_OPEN) events.push_back("open " + name);
        if (event->mask & IN_CLOSE_WRITE) events.push_back("close-write " + name);
        if (event->mask & IN_MODIFY) events.push_back("modify " + name);
        if (event->mask & IN_CREATE) events.push_back("create " + name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return events;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

}  // namespace tagsmith::testing
