// Reads arbitrary bytes as a journal and checks the reader's promises: it never reads past the
// file, the records of each block come in ascending order, and the sound part it found reads
// back the same when the file is cut right after it (the tail beyond it is never needed, and
// nothing in it changes what came before). Then undoes it, as --undo would (with --force on
// every other input), on a USERS.BBS of its own in memory: whatever the journal says (offsets,
// masks, edits, record numbers, another file), the undo changes no byte but the four flag bytes
// of records, no bit of them that the journal's edit does not touch, and never the file's size.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "journal/pass_history.h"
#include "journal/undo.h"
#include "tests/support/memory_file_system.h"

namespace {

class BytesFile : public tagsmith::HostFile {
 public:
  BytesFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t ReadAt(uint64_t offset, uint8_t* out, size_t size) override {
    if (offset >= size_) return 0;
    const size_t count = std::min<uint64_t>(size, size_ - offset);
    std::memcpy(out, data_ + offset, count);
    return static_cast<int64_t>(count);
  }
  int WriteAt(uint64_t, const uint8_t*, size_t, size_t* written) override {
    if (written) *written = 0;
    return 75;
  }
  uint64_t Size() override { return size_; }
  int Sync() override { return 0; }
  bool writable() const override { return false; }

 private:
  const uint8_t* data_;
  size_t size_;
};

[[noreturn]] void Fail(const char* what, size_t size) {
  std::fprintf(stderr, "journal: %s (file of %zu bytes)\n", what, size);
  std::abort();
}

struct Read {
  bool hasHeader = false;
  uint64_t id = 0;
  std::vector<std::vector<tagsmith::JournalEntry>> blocks;
  bool hasEnd = false;
  uint64_t goodBytes = 0;
};

Read ReadAll(const uint8_t* data, size_t size) {
  BytesFile file(data, size);
  tagsmith::JournalReader reader(file);
  tagsmith::JournalHeader header;
  Read read;
  read.hasHeader = reader.ReadHeader(&header);
  read.id = header.id;
  std::vector<tagsmith::JournalEntry> block;
  while (read.hasHeader && reader.NextBlock(&block)) {
    for (size_t i = 1; i < block.size(); ++i)
      if (block[i].record <= block[i - 1].record) Fail("records out of order", size);
    read.blocks.push_back(block);
  }
  read.hasEnd = reader.end().has_value();
  read.goodBytes = reader.goodBytes();
  return read;
}

constexpr size_t kUsers = 40;

void UndoStaysInTheFlagBits(const uint8_t* data, size_t size) {
  tagsmith::testing::MemoryFileSystem files;
  std::vector<uint8_t> users(kUsers * tagsmith::kUserRecordSize);
  for (size_t i = 0; i < users.size(); ++i) users[i] = static_cast<uint8_t>(i * 131 + i / 128);
  files.Add("/bbs/USERS.BBS", users);  // device 1, inode 1, as the seeds name it
  files.Add("/j/000001.journal", std::vector<uint8_t>(data, data + size));
  std::vector<tagsmith::PassRecord> passes;
  if (tagsmith::ListPasses(files, "/j", &passes) != 0 || passes.empty()) return;
  const tagsmith::PassRecord& pass = passes.front();
  if (!pass.hasHeader) return;
  tagsmith::UndoOptions options;
  options.force = size % 2 == 1;
  options.journal = size % 4 >= 2;
  tagsmith::UndoPass(files, "/j", pass, options);
  const std::vector<uint8_t>& now = files.Find("/bbs/USERS.BBS")->bytes;
  if (now.size() != users.size()) Fail("the undo changed the size of USERS.BBS", size);
  const uint32_t touched = pass.header.edit.touched();
  for (size_t i = 0; i < users.size(); ++i) {
    if (now[i] == users[i]) continue;
    const int offset = static_cast<int>(i % tagsmith::kUserRecordSize);
    const int flagByte = offset - tagsmith::user_layout::kFlagSetA;
    if (flagByte < 0 || flagByte >= tagsmith::kFlagBytes)
      Fail("a byte outside the flag bytes", size);
    const auto bits = static_cast<uint8_t>(now[i] ^ users[i]);
    if (bits & ~static_cast<uint8_t>(touched >> 8 * flagByte))
      Fail("a bit the journal's edit does not touch", size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Read whole = ReadAll(data, size);
  if (whole.goodBytes > size) Fail("sound part longer than the file", size);
  if (!whole.hasHeader) return 0;
  // The sound part alone reads as the same journal.
  const std::vector<uint8_t> cut(data, data + whole.goodBytes);
  const Read again = ReadAll(cut.data(), cut.size());
  if (!again.hasHeader || again.id != whole.id) Fail("the header changed with the tail", size);
  if (again.blocks.size() != whole.blocks.size()) Fail("blocks changed with the tail", size);
  for (size_t b = 0; b < whole.blocks.size(); ++b)
    if (!(again.blocks[b] == whole.blocks[b])) Fail("a block changed with the tail", size);
  if (again.hasEnd != whole.hasEnd) Fail("the end changed with the tail", size);
  if (again.goodBytes != whole.goodBytes) Fail("the sound part changed with the tail", size);
  UndoStaysInTheFlagBits(data, size);
  return 0;
}
