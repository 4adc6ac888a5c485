// A journal's header is read only when what it says can be the record of a pass: the flag byte it
// names lies inside the 128-byte record.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "journal/journal_format.h"
#include "tests/support/memory_file_system.h"

namespace tagsmith::testing {
namespace {

TEST(JournalBounds, AHeaderWhoseFlagByteLiesOutsideTheRecordIsNoHeader) {
  const std::pair<uint32_t, bool> cases[] = {{94, true}, {127, true}, {128, false}, {4000, false}};
  for (const auto& [offset, readable] : cases) {
    SCOPED_TRACE("flag offset " + std::to_string(offset));
    JournalHeader header;
    header.id = 42;
    header.operation = Operation::kAdd;
    header.flagSet = "A";
    header.flagNumber = 1;
    header.flagOffset = offset;
    header.flagMask = 1;
    header.edit = MakeFlagEdit(Operation::kAdd, {94, 1});
    std::vector<uint8_t> bytes;
    AppendJournalStart(bytes);
    AppendHeaderFrame(bytes, header);
    MemoryFileSystem files;
    files.Add("/journal", bytes);
    std::unique_ptr<HostFile> file;
    ASSERT_EQ(files.OpenHostPath("/journal", HostOpen::kRead, &file), 0);
    JournalReader reader(*file);
    JournalHeader read;
    EXPECT_EQ(reader.ReadHeader(&read), readable);
  }
}

}  // namespace
}  // namespace tagsmith::testing
