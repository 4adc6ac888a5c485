// Reads arbitrary bytes as a journal and checks the reader's promises: it never reads past the
// file, the records of each block come in ascending order, and the sound part it found reads
// back the same when the file is cut right after it (the tail beyond it is never needed, and
// nothing in it changes what came before).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_format.h"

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
  return 0;
}
