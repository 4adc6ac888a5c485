// The journal's bytes: what is written reads back the same, a block of neighbouring records
// takes two bytes a record, and whatever a crash or damage did to the tail, the reader returns
// exactly the sound frames before it and never an entry that was not written.
#include "journal/journal_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/crash_file_system.h"

namespace tagsmith::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Blocks = std::vector<std::vector<JournalEntry>>;

JournalHeader SampleHeader() {
  JournalHeader h;
  h.id = 0x0123456789ABCDEFu;
  h.number = 42;
  h.kind = PassKind::kUndo;
  h.undoesNumber = 41;
  h.undoesId = 0xFEDCBA9876543210u;
  h.startSeconds = 1798100000;
  h.startNanoseconds = 999999999;
  h.usersName = "C:\\EZY\\USERBASE\\USERS.BBS";
  h.users = {"/srv/bbs/c/EZY/USERBASE/USERS.BBS", 2049, 1234567, 128000000};
  h.operation = JournalOperation::kRemove;
  h.flagSet = "B";
  h.flagNumber = 3;
  h.flagOffset = 95;
  h.flagMask = 4;
  h.condition = 2;
  h.minSecurity = 1.5f;
  h.birthDateText = "19700101";
  h.groupLetter = "";
  h.words = "remove Flag B # 3 for all users in C:\\EZY\\USERBASE\\USERS.BBS based on ...";
  return h;
}

JournalEnd SampleEnd() {
  JournalEnd e;
  e.state = PassEndState::kFailed;
  e.error = 61;
  e.processed = 1000000;
  e.written = 700;
  e.changed = 650;
  e.lastRecord = 999;
  e.endSeconds = 1798100005;
  e.restored = 3;
  e.changedSince = 2;
  e.beyondEnd = 1;
  return e;
}

// Three blocks: neighbours, gaps of every varint length, and a record near the top of the range.
Blocks SampleBlocks() {
  Blocks blocks(3);
  for (uint64_t r = 0; r < 512; ++r) blocks[0].push_back({r, static_cast<uint8_t>(r * 37)});
  uint64_t r = 512;
  for (uint64_t gap : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 40}) {
    r += gap;
    blocks[1].push_back({r++, static_cast<uint8_t>(gap)});
  }
  blocks[2].push_back({UINT64_MAX - 1, 0xFF});
  return blocks;
}

struct Encoded {
  Bytes bytes;
  std::vector<size_t> frameEnds;  // where the header and each block frame end
};

Encoded Encode(const JournalHeader& header, const Blocks& blocks, const JournalEnd* end) {
  Encoded out;
  AppendJournalStart(out.bytes);
  AppendHeaderFrame(out.bytes, header);
  out.frameEnds.push_back(out.bytes.size());
  for (const auto& block : blocks) {
    BlockFrameBuilder builder;
    builder.Begin(out.bytes, header.id, block.empty() ? 0 : block.front().record);
    for (const JournalEntry& e : block) builder.Add(out.bytes, e.record, e.oldFlags);
    EXPECT_EQ(builder.Finish(out.bytes), block.size());
    out.frameEnds.push_back(out.bytes.size());
  }
  if (end) AppendEndFrame(out.bytes, header.id, *end);
  return out;
}

JournalContents Read(const Bytes& bytes) {
  CrashFileSystem files;
  files.Add("/j/x.journal", bytes);
  std::unique_ptr<HostFile> file;
  EXPECT_EQ(files.OpenFile("/j/x.journal", false, &file), 0);
  return ReadWholeJournal(*file);
}

std::vector<JournalEntry> Flatten(const Blocks& blocks, size_t count) {
  std::vector<JournalEntry> all;
  for (size_t i = 0; i < count; ++i) all.insert(all.end(), blocks[i].begin(), blocks[i].end());
  return all;
}

TEST(JournalFormat, Crc32cKnownAnswer) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32c(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xE3069283u);
  // In two pieces it is the same.
  const uint32_t first = Crc32c(0, reinterpret_cast<const uint8_t*>(text.data()), 4);
  EXPECT_EQ(Crc32c(first, reinterpret_cast<const uint8_t*>(text.data()) + 4, 5), 0xE3069283u);
}

TEST(JournalFormat, WhatIsWrittenReadsBackTheSame) {
  const JournalHeader header = SampleHeader();
  const JournalEnd end = SampleEnd();
  const Blocks blocks = SampleBlocks();
  const JournalContents got = Read(Encode(header, blocks, &end).bytes);
  ASSERT_TRUE(got.hasHeader);
  EXPECT_EQ(got.header.id, header.id);
  EXPECT_EQ(got.header.number, header.number);
  EXPECT_EQ(got.header.kind, header.kind);
  EXPECT_EQ(got.header.undoesNumber, header.undoesNumber);
  EXPECT_EQ(got.header.undoesId, header.undoesId);
  EXPECT_EQ(got.header.startSeconds, header.startSeconds);
  EXPECT_EQ(got.header.startNanoseconds, header.startNanoseconds);
  EXPECT_EQ(got.header.usersName, header.usersName);
  EXPECT_EQ(got.header.users.hostPath, header.users.hostPath);
  EXPECT_EQ(got.header.users.device, header.users.device);
  EXPECT_EQ(got.header.users.inode, header.users.inode);
  EXPECT_EQ(got.header.users.size, header.users.size);
  EXPECT_EQ(got.header.operation, header.operation);
  EXPECT_EQ(got.header.flagSet, header.flagSet);
  EXPECT_EQ(got.header.flagNumber, header.flagNumber);
  EXPECT_EQ(got.header.flagOffset, header.flagOffset);
  EXPECT_EQ(got.header.flagMask, header.flagMask);
  EXPECT_EQ(got.header.condition, header.condition);
  EXPECT_EQ(got.header.minSecurity, header.minSecurity);
  EXPECT_EQ(got.header.birthDateText, header.birthDateText);
  EXPECT_EQ(got.header.groupLetter, header.groupLetter);
  EXPECT_EQ(got.header.words, header.words);
  EXPECT_EQ(got.entries, Flatten(blocks, blocks.size()));
  ASSERT_TRUE(got.end.has_value());
  EXPECT_EQ(got.stop, JournalStop::kEndFrame);
  EXPECT_EQ(got.end->state, end.state);
  EXPECT_EQ(got.end->error, end.error);
  EXPECT_EQ(got.end->processed, end.processed);
  EXPECT_EQ(got.end->written, end.written);
  EXPECT_EQ(got.end->changed, end.changed);
  EXPECT_EQ(got.end->lastRecord, end.lastRecord);
  EXPECT_EQ(got.end->endSeconds, end.endSeconds);
  EXPECT_EQ(got.end->restored, end.restored);
  EXPECT_EQ(got.end->changedSince, end.changedSince);
  EXPECT_EQ(got.end->beyondEnd, end.beyondEnd);
}

TEST(JournalFormat, NeighbouringRecordsTakeTwoBytesEach) {
  for (uint64_t first : {0ull, 1000000ull}) {
    Bytes bytes;
    BlockFrameBuilder builder;
    builder.Begin(bytes, 7, first);
    for (uint64_t r = first; r < first + 512; ++r) builder.Add(bytes, r, 0x55);
    builder.Finish(bytes);
    EXPECT_LE(bytes.size(), 2 * 512 + 16) << "first record " << first;
  }
}

// Cut at every length: the sound frames before the cut, nothing else, never an error.
TEST(JournalFormat, EveryCutReadsAsTheWholeFramesBeforeIt) {
  const JournalHeader header = SampleHeader();
  const JournalEnd end = SampleEnd();
  const Blocks blocks = SampleBlocks();
  const Encoded encoded = Encode(header, blocks, &end);
  for (size_t cut = 0; cut <= encoded.bytes.size(); ++cut) {
    const JournalContents got = Read(Bytes(encoded.bytes.begin(), encoded.bytes.begin() + cut));
    size_t whole = 0;  // block frames wholly before the cut
    while (whole < blocks.size() && encoded.frameEnds[whole + 1] <= cut) ++whole;
    EXPECT_EQ(got.hasHeader, cut >= encoded.frameEnds[0]) << "cut at " << cut;
    if (!got.hasHeader) {
      EXPECT_EQ(got.stop, JournalStop::kNoJournal) << "cut at " << cut;
      continue;
    }
    EXPECT_EQ(got.entries, Flatten(blocks, whole)) << "cut at " << cut;
    EXPECT_EQ(got.end.has_value(), cut == encoded.bytes.size()) << "cut at " << cut;
    const bool atFrameEnd = cut == encoded.frameEnds[whole];
    EXPECT_EQ(got.stop, cut == encoded.bytes.size() ? JournalStop::kEndFrame
                        : atFrameEnd                ? JournalStop::kEndOfFile
                                                    : JournalStop::kTornTail)
        << "cut at " << cut;
    EXPECT_EQ(got.goodBytes, got.end ? encoded.bytes.size() : encoded.frameEnds[whole])
        << "cut at " << cut;
  }
}

// Damage anywhere in a frame (one byte changed, or the tail zeroed as a file system may leave a
// grown file) ends the journal before that frame.
TEST(JournalFormat, DamageEndsTheJournalBeforeTheDamagedFrame) {
  const JournalHeader header = SampleHeader();
  const Blocks blocks = SampleBlocks();
  const Encoded encoded = Encode(header, blocks, nullptr);
  std::mt19937 random(5);
  for (size_t at = encoded.frameEnds[0]; at < encoded.bytes.size(); ++at) {
    size_t frame = 0;
    while (encoded.frameEnds[frame + 1] <= at) ++frame;
    for (int how = 0; how < 2; ++how) {
      Bytes damaged = encoded.bytes;
      if (how == 0)
        damaged[at] ^= static_cast<uint8_t>(1 + random() % 255);
      else
        std::fill(damaged.begin() + static_cast<long>(at), damaged.end(), 0);
      const JournalContents got = Read(damaged);
      ASSERT_TRUE(got.hasHeader);
      EXPECT_EQ(got.entries, Flatten(blocks, frame)) << "damage at " << at << " way " << how;
      EXPECT_EQ(got.stop, JournalStop::kTornTail) << "damage at " << at << " way " << how;
    }
  }
}

TEST(JournalFormat, AFrameOfAnotherJournalIsNoFrameOfThis) {
  JournalHeader other = SampleHeader();
  other.id ^= 1;
  const Blocks blocks = SampleBlocks();
  Encoded mine = Encode(SampleHeader(), {}, nullptr);
  const Encoded theirs = Encode(other, blocks, nullptr);
  mine.bytes.insert(mine.bytes.end(), theirs.bytes.begin() + static_cast<long>(theirs.frameEnds[0]),
                    theirs.bytes.end());
  const JournalContents got = Read(mine.bytes);
  ASSERT_TRUE(got.hasHeader);
  EXPECT_TRUE(got.entries.empty());
  EXPECT_EQ(got.stop, JournalStop::kTornTail);
}

TEST(JournalFormat, NoJournalAndANewerVersionAreToldApart) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    JournalStop stop;
  };
  const Case cases[] = {
      {"empty file", [](Bytes& b) { b.clear(); }, JournalStop::kNoJournal},
      {"other magic", [](Bytes& b) { b[0] = 'X'; }, JournalStop::kNoJournal},
      {"later version", [](Bytes& b) { b[8] = kJournalVersion + 1; }, JournalStop::kNewerVersion},
      {"header damaged", [](Bytes& b) { b[20] ^= 1; }, JournalStop::kNoJournal},
  };
  for (const Case& c : cases) {
    Bytes bytes = Encode(SampleHeader(), SampleBlocks(), nullptr).bytes;
    c.change(bytes);
    const JournalContents got = Read(bytes);
    EXPECT_FALSE(got.hasHeader) << c.what;
    EXPECT_EQ(got.stop, c.stop) << c.what;
    EXPECT_TRUE(got.entries.empty()) << c.what;
  }
}

TEST(JournalFormat, BitLeftByEachOperation) {
  struct Case {
    JournalOperation operation;
    uint8_t old;
    uint8_t left;
  };
  const Case cases[] = {
      {JournalOperation::kAdd, 0x05, 4},    {JournalOperation::kAdd, 0x01, 4},
      {JournalOperation::kRemove, 0x05, 0}, {JournalOperation::kRemove, 0x01, 0},
      {JournalOperation::kInvert, 0x05, 0}, {JournalOperation::kInvert, 0x01, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BitLeft(c.operation, 4, c.old), c.left)
        << "operation " << int(c.operation) << " on " << int(c.old);
}

}  // namespace
}  // namespace tagsmith::testing
