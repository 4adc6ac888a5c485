#include "flags/shared_writer.h"

#include <utility>

namespace tagsmith {

SharedRecordWriter::SharedRecordWriter(UserFileSharing& sharing,
                                       std::function<void(uint64_t number)> waiting)
    : sharing_(sharing), waiting_(std::move(waiting)) {}

WriteReport SharedRecordWriter::Write(HostFile&, const BlockToWrite& block) {
  WriteReport report;
  const RecordBit flag = block.flag;
  for (size_t i = 0; i < block.qualifying.size(); ++i) {
    const uint64_t index = block.firstRecord + block.qualifying[i];
    const uint8_t newBit = block.changes[i].newFlags & flag.mask;
    // The record as it is now, with the pass's bit: the other seven bits of the byte and every
    // other byte are the board's.
    const auto change = [&](uint8_t* record) {
      record[flag.offset] = static_cast<uint8_t>((record[flag.offset] & ~flag.mask) | newBit);
      return true;
    };
    const auto waiting = [&] {
      if (waiting_) waiting_(index + 1);
    };
    bool written = false;
    report.error = sharing_.UpdateRecord(index, change, waiting, &written);
    if (report.error != 0) return report;
    ++report.stored;
  }
  return report;
}

}  // namespace tagsmith
