#pragma once

#include "app/command_pass.h"
#include "app/options.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace tagsmith {

// tagsmith --check: where the EzyCom directory's name came from, each name the locating tried
// with its host path and what is there, the two user files with their record counts, whether
// USERS.BBS may be written and whether USERSEXT.BBS has as many records, then whether a pass
// could run now: whether another pass is at work, which other processes have USERS.BBS open and
// whether a pass could share it with them (board_judgement.h). Needs no terminal, asks nothing, and
// opens files for reading only. Returns 0 when a pass could run, 1 otherwise; every line goes to
// `output.out`.
int RunCheck(const Options& options, FileSystem& files, const Environment& environment,
             const PlainOutput& output);

}  // namespace tagsmith
