#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tagsmith::testing {

// The folder of the tests' DOS programs (tools/dos) as the build made them; empty when nasm was
// not there to make them.
inline std::string DosProgramsPath() {
#ifdef TAGSMITH_DOS_PROGRAMS
  return TAGSMITH_DOS_PROGRAMS;
#else
  return "";
#endif
}

// Debian's DOSBox, where installed: the path of its executable, else empty.
inline std::string DosboxPath() {
  for (const char* path : {"/usr/bin/dosbox", "/usr/games/dosbox", "/usr/local/bin/dosbox"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// DOSBox run headless (SDL's dummy drivers, no sound) on a generated configuration: drive C: is
// the board's folder, drive D: a folder of its own in `work` with copies of the DOS programs,
// where they leave READY, DONE or FAILED to tell how far they got; its autoexec runs `command`
// (such as "UPDATE.COM 5000") from D: and ends the emulator.
class DosboxProcess {
 public:
  DosboxProcess(const std::string& drive, const std::string& work, const std::string& command)
      : d_(work + "/dosbox-d"), output_(work + "/dosbox.out") {
    std::filesystem::create_directories(d_);
    for (const char* name : {"READY", "DONE", "FAILED"}) std::filesystem::remove(d_ + "/" + name);
    for (const auto& entry : std::filesystem::directory_iterator(DosProgramsPath()))
      std::filesystem::copy_file(entry.path(), d_ + "/" + entry.path().filename().string(),
                                 std::filesystem::copy_options::overwrite_existing);
    const std::string conf = work + "/dosbox.conf";
    std::ofstream(conf) << "[sdl]\noutput=surface\n[mixer]\nnosound=true\n"
                           "[speaker]\npcspeaker=false\n[cpu]\ncycles=max\n"
                           "[autoexec]\nmount c \""
                        << drive << "\"\nmount d \"" << d_ << "\"\nd:\n"
                        << command << "\nexit\n";
    const std::string home = work + "/dosbox-home";
    std::filesystem::create_directories(home);
    std::vector<std::string> args = {DosboxPath(), "-conf", conf, "-noconsole"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                            "HOME=" + home, "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || dup2(in, 0) < 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  ~DosboxProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  DosboxProcess(const DosboxProcess&) = delete;
  DosboxProcess& operator=(const DosboxProcess&) = delete;

  // Waits until the DOS program left `sign` (READY, DONE) within `ms`. False when it failed,
  // when the emulator ended first, or when the time ran out; `ended()` then tells whether the
  // emulator is gone.
  bool WaitFor(const std::string& sign, int ms) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (Left(sign)) return true;
      if (Left("FAILED")) return false;
      if (pid_ > 0) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return Left(sign);
        }
      } else {
        return Left(sign);
      }
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Waits for the emulator's end (its autoexec's exit after the program). False on time out.
  bool WaitForEnd(int ms) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (pid_ > 0) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  bool Left(const std::string& sign) const {
    struct stat status;
    return stat((d_ + "/" + sign).c_str(), &status) == 0;
  }
  bool ended() const { return pid_ <= 0; }
  pid_t pid() const { return pid_; }
  std::string Output() const {
    std::ifstream in(output_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  std::string d_;
  std::string output_;
  pid_t pid_ = -1;
};

}  // namespace tagsmith::testing
