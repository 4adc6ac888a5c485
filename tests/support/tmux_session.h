#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tagsmith::testing {

// Runs `argv` with `environment` added to this process's (an empty value removes the variable),
// and returns what it wrote to its
// standard output; its exit status goes to `*status`.
inline std::string RunCommand(const std::vector<std::string>& argv,
                              const std::vector<std::pair<std::string, std::string>>& environment,
                              int* status = nullptr) {
  int out[2];
  if (pipe(out) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    for (const auto& [name, value] : environment) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, n);
  close(out[0]);
  int wstatus = 0;
  waitpid(child, &wstatus, 0);
  if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return text;
}

// `text` in single quotes for sh.
inline std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A program run in a tmux window of its own server, with an empty configuration, escape-time 0
// and TMUX_TMPDIR in a temporary directory that goes with the session.
//
// The program runs under a wrapper shell: it writes the program's pid, then after the end the
// terminal's `stty -a` and the exit status to files, and keeps the pane open (sleeping), so the
// last screen can still be read and nothing depends on tmux noticing the exit.
class TmuxSession {
 public:
  TmuxSession() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tagsmith-tmux-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TmuxSession() {
    if (started_) Tmux({"kill-server"});
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // The session's temporary directory (also the program's current directory).
  const std::string& dir() const { return dir_; }

  // Starts `command` in a window of `columns` x `rows`, with `environment` set for it (LANG is
  // C.UTF-8 unless given). True when tmux started it.
  bool Start(const std::vector<std::string>& command,
             std::vector<std::pair<std::string, std::string>> environment = {}, int columns = 80,
             int rows = 25) {
    std::string program = "exec env";
    bool haveLang = false;
    for (const auto& [name, value] : environment) {
      program += " " + ShellQuote(name + "=" + value);
      haveLang = haveLang || name == "LANG";
    }
    if (!haveLang) program += " LANG=C.UTF-8";
    for (const std::string& arg : command) program += " " + ShellQuote(arg);
    // The inner shell writes its pid and becomes the program.
    std::string wrapper = "cd " + ShellQuote(dir_) + "; sh -c " +
                          ShellQuote("echo $$ > pid; " + program) +
                          "; s=$?; stty -a > stty; echo $s > status.new; mv status.new status;"
                          " exec sleep 3600";
    int status = -1;
    Tmux({"new-session", "-d", "-x", std::to_string(columns), "-y", std::to_string(rows), "sh",
          "-c", wrapper},
         &status);
    started_ = status == 0;
    Tmux({"set", "-g", "escape-time", "0"});
    return started_;
  }

  // tmux send-keys with key names ("Enter", "C-c", "Home") or text.
  void SendKeys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "0"});
    Tmux(keys);
  }
  // Types `text` literally.
  void Type(const std::string& text) { Tmux({"send-keys", "-t", "0", "-l", text}); }

  // The pane's rows as tmux shows them (trailing blanks removed), `rows` of them.
  std::vector<std::string> Capture() {
    std::string text = Tmux({"capture-pane", "-p", "-t", "0"});
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The capture as one text, for messages.
  std::string Screen() {
    std::string text;
    for (const std::string& line : Capture()) text += "|" + line + "\n";
    return text;
  }
  // A tmux format of the pane: "#{cursor_x} #{cursor_y}", "#{pane_title}".
  std::string Display(const std::string& format) {
    std::string text = Tmux({"display", "-p", "-t", "0", format});
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::pair<int, int> Cursor() {  // column and row, from 0
    std::istringstream in(Display("#{cursor_x} #{cursor_y}"));
    int x = -1, y = -1;
    in >> x >> y;
    return {x, y};
  }
  void Resize(int columns, int rows) {
    Tmux({"resize-window", "-t", "0", "-x", std::to_string(columns), "-y", std::to_string(rows)});
  }

  // Waits until `done` holds for the capture; false after `timeoutMs`.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& done,
               int timeoutMs = 5000) {
    return Poll([&] { return done(Capture()); }, timeoutMs);
  }
  // Waits until `text` is on the screen.
  bool WaitForText(const std::string& text, int timeoutMs = 5000) {
    return WaitFor(
        [&](const std::vector<std::string>& rows) {
          for (const std::string& row : rows) {
            if (row.find(text) != std::string::npos) return true;
          }
          return false;
        },
        timeoutMs);
  }

  // The program's exit status once it ended; -1 when it did not end within `timeoutMs`.
  int WaitForExit(int timeoutMs = 10000) {
    std::string text;
    Poll([&] { return ReadFile("status", &text); }, timeoutMs);
    return text.empty() ? -1 : std::stoi(text);
  }
  // The pid of the program while it runs; -1 before it wrote it.
  int ProgramPid() {
    std::string text;
    Poll([&] { return ReadFile("pid", &text) && !text.empty(); }, 5000);
    return text.empty() ? -1 : std::stoi(text);
  }
  // `stty -a` of the pane's terminal after the program ended.
  std::string SttyAfterExit() {
    std::string text;
    ReadFile("stty", &text);
    return text;
  }

  // Waits until tmux sees the pane's first program gone (for commands that do not stay, e.g.
  // with remain-on-exit). tmux 3.3a may miss the exit of a pane's program; a SIGCHLD sent to this
  // test's own server makes it look again.
  bool WaitForPaneDead(int timeoutMs = 10000) {
    std::string serverPid = Tmux({"display", "-p", "#{pid}"});
    return Poll(
        [&] {
          if (Display("#{pane_dead}") == "1" || Display("#{pane_dead}").empty()) return true;
          if (!serverPid.empty()) kill(std::stoi(serverPid), SIGCHLD);
          return false;
        },
        timeoutMs);
  }

  // Runs tmux on this session's server.
  std::string Tmux(std::vector<std::string> args, int* status = nullptr) {
    args.insert(args.begin(), {"tmux", "-u", "-L", "tagsmith", "-f", "/dev/null"});
    return RunCommand(args, {{"TMUX_TMPDIR", dir_}, {"TMUX", ""}, {"LANG", "C.UTF-8"}}, status);
  }

 private:
  bool ReadFile(const std::string& name, std::string* text) {
    std::ifstream in(dir_ + "/" + name);
    if (!in) return false;
    std::stringstream content;
    content << in.rdbuf();
    *text = content.str();
    return true;
  }
  static bool Poll(const std::function<bool()>& done, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  std::string dir_;
  bool started_ = false;
};

}  // namespace tagsmith::testing
