#pragma once

#include <cstdint>
#include <functional>

#include "flags/run_engine.h"
#include "userbase/user_file_sharing.h"

namespace tagsmith {

// The writer of a pass shared with a board: each qualifying record on its own, locked, read
// afresh and written with only the pass's flag bit changed, so that what the board wrote to the
// record since the block was read stays. No record between two qualifying ones is written.
class SharedRecordWriter : public RecordWriter {
 public:
  // `waiting` is told the number (from 1) of a record the pass waits for, before each pause.
  SharedRecordWriter(UserFileSharing& sharing, std::function<void(uint64_t number)> waiting);

  // Stops at the first record that cannot be written (70 when it stayed locked), with the
  // records before it stored and it left as it was.
  WriteReport Write(HostFile& users, const BlockToWrite& block) override;

 private:
  UserFileSharing& sharing_;
  std::function<void(uint64_t number)> waiting_;
};

}  // namespace tagsmith
