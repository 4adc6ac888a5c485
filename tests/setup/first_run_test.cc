// A sysop's first run on a machine with a compiler and CMake but none of the test packages: the
// demo builds and reaches the first question, and asking for the tests fails at once, naming
// what is missing. The packages are hidden from CMake rather than removed from the machine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pty_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_session.h"
#include "tests/support/vterm_screen.h"

namespace tagsmith::testing {
namespace {

namespace fs = std::filesystem;

// What CMake sees on a machine without GoogleTest, pkg-config, libvterm and tmux.
constexpr char kHidePackages[] =
    "set(CMAKE_DISABLE_FIND_PACKAGE_GTest ON)\n"
    "set(CMAKE_DISABLE_FIND_PACKAGE_PkgConfig ON)\n"
    "set(TAGSMITH_TMUX /nonexistent/tmux)\n";

// The sources as a fresh clone has them (tracked and new files, nothing ignored, so no build
// folder), copied into `to`. Whether it worked.
bool CopySources(const std::string& to) {
  int status = -1;
  const std::string list = RunCommand(
      {"git", "-C", TAGSMITH_SOURCE_DIR, "ls-files", "-co", "--exclude-standard"}, {}, &status);
  if (status != 0 || list.empty()) return false;
  std::istringstream in(list);
  for (std::string file; std::getline(in, file);) {
    const fs::path from = fs::path(TAGSMITH_SOURCE_DIR) / file;
    std::error_code error;
    if (!fs::is_regular_file(from, error)) continue;  // deleted but still tracked
    fs::create_directories((fs::path(to) / file).parent_path());
    fs::copy_file(from, fs::path(to) / file, error);
    if (error) return false;
    fs::permissions(fs::path(to) / file, fs::status(from).permissions(), error);
  }
  return true;
}

// Runs a shell command line; its standard output and error together, and its exit status.
std::string Shell(const std::string& line, int* status) {
  return RunCommand({"sh", "-c", line + " 2>&1"}, {}, status);
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CopySources(clone_.path())) GTEST_SKIP() << "the sources are not a git checkout";
    hide_ = scratch_.Write("hide-packages.cmake", kHidePackages);
  }
  std::string Configure(const std::string& folder, const std::string& options, int* status) {
    return Shell("cmake -S " + ShellQuote(clone_.path()) + " -B " + ShellQuote(scratch_ / folder) +
                     " -DCMAKE_TOOLCHAIN_FILE=" + ShellQuote(hide_) + " " + options,
                 status);
  }

  TempDir clone_;
  TempDir scratch_;
  std::string hide_;
};

TEST_F(FirstRun, AskingForTestsWithoutTheirPackagesFailsNamingThem) {
  int status = 0;
  const std::string out = Configure("tests-on", "-DTAGSMITH_TESTS=ON", &status);
  EXPECT_NE(status, 0) << out;
  for (const char* package : {"libgtest-dev", "pkg-config", "libvterm-dev", "tmux"})
    EXPECT_NE(out.find(package), std::string::npos) << package << " not named:\n" << out;
  EXPECT_NE(out.find("-DTAGSMITH_TESTS=OFF"), std::string::npos) << out;
}

TEST_F(FirstRun, ByDefaultTheTestsAreLeftOutWhenTheirPackagesAreMissing) {
  int status = -1;
  const std::string out = Configure("default", "", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("Tests left out: this machine lacks libgtest-dev"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(scratch_ / "default/tests")) << out;
}

TEST_F(FirstRun, DemoReachesTheFirstQuestionInItsOwnBuildFolder) {
  PtyProcess::Options options;
  options.argv = {clone_ / "tools/demo"};
  options.environment = {{"CMAKE_TOOLCHAIN_FILE", hide_},
                         {"CMAKE_BUILD_PARALLEL_LEVEL", "4"},
                         {"PATH", "/usr/local/bin:/usr/bin:/bin"}};
  options.currentDirectory = scratch_.path();
  VtermScreen screen;
  PtyProcess demo(options);
  demo.OnOutput([&](std::string_view bytes) { screen.Feed(bytes); });
  const auto asked = [&] {
    return screen.RowText(9).starts_with("Would you like to perform a conditional global replace?");
  };
  ASSERT_TRUE(demo.WaitUntil([&] { return asked() || demo.status().has_value(); }, 280000));
  ASSERT_TRUE(asked()) << DescribeStatus(demo.status()) << "\n" << demo.output();
  demo.Write("\x03");  // Ctrl+C: *Break*, the end
  const std::optional<int> status = demo.Wait(10000);
  ASSERT_TRUE(status && WIFEXITED(*status)) << DescribeStatus(status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  EXPECT_TRUE(clone_.Exists("demo/EZY/CONFIG.EZY"));
  EXPECT_FALSE(clone_.Exists("build")) << "the demo used the test build's folder";
  // The demo's cache has the tests off and never looked for their packages.
  const std::string cache = clone_.Read("build-demo/CMakeCache.txt");
  EXPECT_NE(cache.find("TAGSMITH_TESTS:STRING=OFF"), std::string::npos);
  EXPECT_EQ(cache.find("GTest_DIR"), std::string::npos);
  EXPECT_EQ(cache.find("TAGSMITH_TMUX"), std::string::npos);
}

// tools/run-tests with the outside world replaced by programs that log how they were called:
// it installs exactly the missing packages, configures with the tests on, and lets ctest fail
// when no test runs.
TEST_F(FirstRun, RunTestsInstallsWhatIsMissingAndInsistsOnTests) {
  fs::remove_all(clone_ / "fuzz");
  const std::string log = scratch_ / "calls.log";
  const std::string fakes = scratch_.MakeDir("fakes");
  const auto fake = [&](const std::string& name, const std::string& body) {
    scratch_.Write("fakes/" + name, "#!/bin/sh\necho \"" + name + " $*\" >> " + ShellQuote(log) +
                                        "\n" + body + "\n");
    scratch_.Chmod("fakes/" + name, 0755);
  };
  fake("dpkg-query",
       "for pkg; do :; done\n"
       "case \" $FAKE_MISSING \" in *\" $pkg \"*) exit 1;; esac\n"
       "printf 'install ok installed'");
  fake("apt-get", "");
  fake("sudo", "exec \"$@\"");
  fake("cmake", "");
  fake("ctest", "");
  fake("clang-format", "");
  int status = -1;
  RunCommand({clone_ / "tools/run-tests"},
             {{"PATH", fakes + ":/usr/bin:/bin"},
              {"FAKE_MISSING", "tmux libvterm-dev"},
              {"GIT_DIR", scratch_ / "no-repository"}},
             &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> installs, configures, ctests;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("apt-get install")) installs.push_back(line);
    if (line.starts_with("cmake -S")) configures.push_back(line);
    if (line.starts_with("ctest")) ctests.push_back(line);
  }
  ASSERT_EQ(installs.size(), 1u) << scratch_.Read("calls.log");
  EXPECT_TRUE(installs[0].ends_with(" libvterm-dev tmux")) << installs[0];
  EXPECT_EQ(installs[0].find("gtest"), std::string::npos) << installs[0];
  ASSERT_FALSE(configures.empty()) << scratch_.Read("calls.log");
  for (const std::string& line : configures)
    EXPECT_NE(line.find("-DTAGSMITH_TESTS=ON"), std::string::npos) << line;
  ASSERT_FALSE(ctests.empty()) << scratch_.Read("calls.log");
  for (const std::string& line : ctests)
    EXPECT_NE(line.find("--no-tests=error"), std::string::npos) << line;
}

}  // namespace
}  // namespace tagsmith::testing
