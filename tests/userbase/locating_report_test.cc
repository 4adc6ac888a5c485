#include "userbase/locating_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tagsmith {
namespace {

using Attempt = UserBaseLocator::Attempt;
using Cause = FileSystem::NameCause;

Attempt Tried(std::string dosName, Cause cause, std::string hostPath = {},
              std::string variable = {}, std::string driveFolder = {}) {
  Attempt attempt;
  attempt.dosName = std::move(dosName);
  attempt.report.cause = cause;
  attempt.report.hostPath = std::move(hostPath);
  attempt.report.variable = std::move(variable);
  attempt.report.driveFolder = std::move(driveFolder);
  return attempt;
}

TEST(LocatingReport, EachCauseSaysWhereAndWhy) {
  struct Case {
    Attempt attempt;
    std::string line;
  };
  const Case cases[] = {
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kNoSuchFile, "/srv/c/EZY/CONFIG.EZY"),
       "C:\\EZY\\CONFIG.EZY -> /srv/c/EZY/CONFIG.EZY: no such file"},
      {Tried("C:\\BBS\\CONFIG.EZY", Cause::kNoSuchFolder, "/srv/c/BBS/CONFIG.EZY"),
       "C:\\BBS\\CONFIG.EZY -> /srv/c/BBS/CONFIG.EZY: no such folder"},
      {Tried("C:\\DIR3\\EZY\\CONFIG.EZY", Cause::kNotAFolder, "/srv/c/DIR3/EZY/CONFIG.EZY"),
       "C:\\DIR3\\EZY\\CONFIG.EZY -> /srv/c/DIR3/EZY/CONFIG.EZY: not a folder: a file stands where "
       "a folder of the name should be"},
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kAccessRefused, "/srv/c/EZY/CONFIG.EZY"),
       "C:\\EZY\\CONFIG.EZY -> /srv/c/EZY/CONFIG.EZY: access refused"},
      {Tried("C:\\DIR1\\CONFIG.EZY", Cause::kFolder, "/srv/c/DIR1/CONFIG.EZY"),
       "C:\\DIR1\\CONFIG.EZY -> /srv/c/DIR1/CONFIG.EZY: a folder, not a file"},
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kNotRegular, "/srv/c/EZY/CONFIG.EZY"),
       "C:\\EZY\\CONFIG.EZY -> /srv/c/EZY/CONFIG.EZY: not a regular file"},
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kFound, "/srv/c/EZY/CONFIG.EZY"),
       "C:\\EZY\\CONFIG.EZY -> /srv/c/EZY/CONFIG.EZY: found"},
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kBadName),
       "C:\\EZY\\CONFIG.EZY: no host file can have this name"},
      {Tried("C:\\EZY\\CONFIG.EZY", Cause::kUnknown), "C:\\EZY\\CONFIG.EZY: cannot be examined"},
      // A drive that is not mapped names the variable, and the emulator's folder that was missing.
      {Tried("Q:\\EZY\\CONFIG.EZY", Cause::kDriveNotMapped, "", "TAGSMITH_DRIVE_Q",
             "/home/sysop/.dosemu/drive_q"),
       "Q:\\EZY\\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q, or make "
       "/home/sysop/.dosemu/drive_q)"},
      {Tried("q:ezy\\CONFIG.EZY", Cause::kDriveNotMapped, "", "TAGSMITH_DRIVE_Q"),
       "q:ezy\\CONFIG.EZY: drive q: is not mapped (set TAGSMITH_DRIVE_Q)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeAttempt(c.attempt), c.line);
}

TEST(LocatingReport, OneLinePerDistinctCause) {
  const std::vector<Attempt> attempts = {
      Tried("TAGSMITH.CFG", Cause::kNoSuchFile, "/cwd/TAGSMITH.CFG"),  // no failure: left out
      Tried("Q:\\EZY\\CONFIG.EZY", Cause::kDriveNotMapped, "", "TAGSMITH_DRIVE_Q"),
      Tried("Q:\\EZY\\CONFIG.1", Cause::kDriveNotMapped, "", "TAGSMITH_DRIVE_Q"),  // the same
      Tried("C:\\EZY\\CONFIG.EZY", Cause::kNoSuchFile, "/c/EZY/CONFIG.EZY"),
      Tried("C:\\EZY\\CONFIG.1", Cause::kNoSuchFile, "/c/EZY/CONFIG.1"),      // the same folder
      Tried("C:\\BBS\\CONFIG.EZY", Cause::kNoSuchFile, "/c/BBS/CONFIG.EZY"),  // another folder
      Tried("D:\\X\\CONFIG.EZY", Cause::kDriveNotMapped, "", "TAGSMITH_DRIVE_D"),  // another drive
      Tried("C:\\EZY\\CONFIG.EZY", Cause::kNoSuchFile, "/c/EZY/CONFIG.EZY"),       // asked again
      Tried("C:\\OTHER\\CONFIG.EZY", Cause::kFound, "/c/OTHER/CONFIG.EZY"),        // no failure
  };
  EXPECT_EQ(LocatingFailureLines(attempts),
            (std::vector<std::string>{
                "Q:\\EZY\\CONFIG.EZY: drive Q: is not mapped (set TAGSMITH_DRIVE_Q)",
                "C:\\EZY\\CONFIG.EZY -> /c/EZY/CONFIG.EZY: no such file",
                "C:\\BBS\\CONFIG.EZY -> /c/BBS/CONFIG.EZY: no such file",
                "D:\\X\\CONFIG.EZY: drive D: is not mapped (set TAGSMITH_DRIVE_D)",
            }));
  // A TAGSMITH.CFG that is there but cannot be read is a cause of its own.
  EXPECT_EQ(LocatingFailureLines({Tried("TAGSMITH.CFG", Cause::kFolder, "/cwd/TAGSMITH.CFG")}),
            (std::vector<std::string>{"TAGSMITH.CFG -> /cwd/TAGSMITH.CFG: a folder, not a file"}));
  EXPECT_TRUE(LocatingFailureLines({}).empty());
}

}  // namespace
}  // namespace tagsmith
