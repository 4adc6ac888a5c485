#include "userbase/user_file_sharing.h"

#include <array>

#include "base/error_numbers.h"
#include "userbase/user_record.h"

namespace tagsmith {

UserFileSharing::UserFileSharing(HostFile& users) : users_(users), locks_(users.locks()) {}

int UserFileSharing::Begin() {
  // A file opened for reading alone is never written (a dry run): it needs no lock.
  if (locks_ == nullptr || !users_.writable()) return kNoError;
  if (int error = locks_->LockPass()) return error;
  return locks_->BoardMayBeThere() ? BecomeShared() : kNoError;
}

int UserFileSharing::BeforeWrites() {
  if (locks_ == nullptr || shared_) return kNoError;
  return locks_->ForeignLockNow() ? BecomeShared() : kNoError;
}

int UserFileSharing::BecomeShared() {
  shared_ = true;
  return locks_->CheckShareModes();
}

int UserFileSharing::UpdateRecord(uint64_t index,
                                  const std::function<bool(uint8_t* record)>& change,
                                  const std::function<void()>& waiting, bool* written) {
  *written = false;
  const uint64_t offset = index * kUserRecordSize;
  if (locks_ != nullptr) {
    if (int error = locks_->LockRecord(offset, kUserRecordSize, waiting)) return error;
  }
  std::array<uint8_t, kUserRecordSize> old;
  std::array<uint8_t, kUserRecordSize> record;
  int error = kNoError;
  const int64_t got = users_.ReadAt(offset, old.data(), old.size());
  if (got < 0) {
    error = static_cast<int>(-got);
  } else if (static_cast<size_t>(got) < old.size()) {
    error = kInputPastEndOfFile;  // the file was cut short meanwhile: nothing is written
  } else {
    record = old;
    if (change(record.data())) {
      size_t stored = 0;
      error = users_.WriteAt(offset, record.data(), record.size(), &stored);
      if (error == kNoError) {
        *written = true;
      } else if (stored > 0 && stored < record.size()) {
        users_.WriteAt(offset, old.data(), stored);  // no record is left half written
      }
    }
  }
  if (locks_ != nullptr) locks_->UnlockRecord(offset, kUserRecordSize);
  return error;
}

}  // namespace tagsmith
