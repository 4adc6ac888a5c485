#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tagsmith::testing {

// The user and group nobody, for whom file permissions hold as for a sysop's account (root may
// write any file).
constexpr uid_t kNobody = 65534;

// Makes this process the user and group nobody when it is root; a process that is not root is
// such a user already and stays as it is. False when root's privileges could not be given up.
// Only async-signal-safe calls, so that a child may call it between fork and exec.
inline bool DropToNobody() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0 &&
         geteuid() != 0;
}

// Runs `work` in a child process and returns its result, so that process limits and identities
// a test changes never reach the test program. With `asNobody` the child first drops to nobody.
// Returns nothing when privileges cannot be dropped or the child does not report (it crashed).
// A child's environment: `base` ("NAME=value" strings), the sanitizers' options of the test
// (ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS) when set, then `environment`, whose names override
// those that came before.
inline std::vector<std::string> ChildEnvironment(
    std::vector<std::string> base,
    const std::vector<std::pair<std::string, std::string>>& environment) {
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(pass)) base.push_back(std::string(pass) + "=" + value);
  for (const auto& [name, value] : environment) {
    std::erase_if(base, [&](const std::string& e) { return e.starts_with(name + "="); });
    base.push_back(name + "=" + value);
  }
  return base;
}

// The strings as the null-ended array that execve takes; they must outlive it.
inline std::vector<char*> NullEnded(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

inline std::optional<int> RunInChild(const std::function<int()>& work, bool asNobody = false) {
  int channel[2];
  if (pipe(channel) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(channel[0]);
    if (asNobody && !DropToNobody()) _exit(1);
    int result = work();
    ssize_t ignored = write(channel[1], &result, sizeof result);
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  int result = 0;
  ssize_t got = read(channel[0], &result, sizeof result);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (got != static_cast<ssize_t>(sizeof result)) return std::nullopt;
  return result;
}

inline std::optional<int> RunAsNobody(const std::function<int()>& work) {
  return RunInChild(work, true);
}

}  // namespace tagsmith::testing
