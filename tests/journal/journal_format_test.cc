// The journal's bytes: what is written reads back the same, a block of neighbouring records
// takes two bytes a record, and whatever a crash or damage did to the tail, the reader returns
// exactly the sound frames before it and never an entry that was not written.
#include "journal/journal_format.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/memory_file_system.h"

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
  h.operation = Operation::kRemove;
  h.flagSet = "B";
  h.flagNumber = 3;
  h.flagOffset = 95;
  h.flagMask = 4;
  h.condition = 2;
  h.minSecurity = 1.5f;
  h.birthDateText = "19700101";
  h.groupLetter = "";
  h.words = "remove Flag B # 3 for all users in C:\\EZY\\USERBASE\\USERS.BBS based on ...";
  // Bytes 94, 95 and 97 touched, 96 not: every place of a kept byte, and one left out.
  h.edit = {0x00000001u, 0x00000400u, 0x80000000u};
  h.takesBack = true;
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
  e.alreadyAsBefore = 4;
  e.movedOrReplaced = 5;
  e.notReached = 6;
  e.partial = true;
  return e;
}

// An entry of SampleHeader's journal: old values in the bytes its edit touches (94, 95, 97).
JournalEntry SampleEntry(uint64_t record, uint64_t pattern) {
  const uint32_t old = static_cast<uint32_t>(pattern * 0x9E3779B9u) & 0xFF00FFFFu;
  return {record, old, static_cast<uint32_t>(pattern * 2654435761u + 1), true};
}

// Three blocks: neighbours, gaps of every varint length, and a record near the top of the range.
Blocks SampleBlocks() {
  Blocks blocks(3);
  for (uint64_t r = 0; r < 512; ++r) blocks[0].push_back(SampleEntry(r, r));
  uint64_t r = 512;
  for (uint64_t gap : {0ull, 1ull, 127ull, 128ull, 16383ull, 16384ull, 1ull << 40}) {
    r += gap;
    blocks[1].push_back(SampleEntry(r++, gap));
  }
  blocks[2].push_back({UINT64_MAX - 1, 0xFF00FFFFu, 0xFFFFFFFFu, true});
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
    builder.Begin(out.bytes, header.id, block.empty() ? 0 : block.front().record,
                  header.edit.touched());
    for (const JournalEntry& e : block) builder.Add(out.bytes, e.record, e.oldFlags, e.fingerprint);
    EXPECT_EQ(builder.Finish(out.bytes), block.size());
    out.frameEnds.push_back(out.bytes.size());
  }
  if (end) AppendEndFrame(out.bytes, header.id, *end);
  return out;
}

JournalContents Read(const Bytes& bytes) {
  MemoryFileSystem files;
  files.Add("/j/x.journal", bytes);
  std::unique_ptr<HostFile> file;
  EXPECT_EQ(files.OpenHostPath("/j/x.journal", HostOpen::kRead, &file), 0);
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

// The checksum by the processor's instruction (where it has one) and by the tables alone agree
// with the polynomial's definition, bit by bit, for every length and alignment up to a few
// words and for any value continued from.
TEST(JournalFormat, Crc32cByInstructionAndByTablesMatchTheBitwiseDefinition) {
  const auto bitwise = [](uint32_t crc, const uint8_t* data, size_t size) {
    crc = ~crc;
    while (size-- > 0) {
      crc ^= *data++;
      for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    return ~crc;
  };
  std::vector<uint8_t> bytes(96);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
  for (uint32_t from : {0u, 0xFFFFFFFFu, 0x12345678u}) {
    for (size_t start = 0; start < 8; ++start) {
      for (size_t size = 0; start + size <= bytes.size(); ++size) {
        const uint32_t expected = bitwise(from, bytes.data() + start, size);
        EXPECT_EQ(Crc32c(from, bytes.data() + start, size), expected) << start << " " << size;
        EXPECT_EQ(Crc32cByTables(from, bytes.data() + start, size), expected)
            << start << " " << size;
      }
    }
  }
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
  EXPECT_EQ(got.header.version, kJournalVersion);
  EXPECT_EQ(got.header.edit, header.edit);
  EXPECT_EQ(got.header.takesBack, header.takesBack);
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
  EXPECT_EQ(got.end->alreadyAsBefore, end.alreadyAsBefore);
  EXPECT_EQ(got.end->movedOrReplaced, end.movedOrReplaced);
  EXPECT_EQ(got.end->notReached, end.notReached);
  EXPECT_EQ(got.end->partial, end.partial);
}

// Only the flag bytes the edit touches are kept: a byte it leaves reads back as 0, whatever the
// writer was given.
TEST(JournalFormat, AnEntryKeepsTheTouchedFlagBytesAlone) {
  JournalHeader header = SampleHeader();
  for (const FlagEdit& edit :
       {FlagEdit{0x01u, 0, 0}, FlagEdit{0, 0x0200u, 0}, FlagEdit{0, 0, 0x040000u},
        FlagEdit{0x80000000u, 0x0100u, 0}, FlagEdit{}}) {
    header.edit = edit;
    const Blocks written = {{{3, 0xA1B2C3D4u, 77, true}}};
    const JournalContents got = Read(Encode(header, written, nullptr).bytes);
    uint32_t kept = 0;
    for (int i = 0; i < kFlagBytes; ++i)
      if (edit.touched() >> 8 * i & 0xFF) kept |= 0xFFu << 8 * i;
    ASSERT_EQ(got.entries.size(), 1u);
    EXPECT_EQ(got.entries[0].oldFlags, 0xA1B2C3D4u & kept) << std::hex << edit.touched();
    EXPECT_EQ(got.entries[0].fingerprint, 77u);
  }
}

// A journal of version 1, as the program wrote them before: its one flag byte an entry at the
// header's offset, no fingerprint, no edit field; read into the same fields.
Bytes VersionOneJournal(uint32_t flagOffset, uint8_t mask, Operation operation) {
  Bytes out = {'T', 'A', 'G', 'S', 'J', 'R', 'N', 'L', 1, 0, 0, 0};
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> 8 * i));
  };
  const auto varint = [&](uint64_t v) { BlockFrameBuilder::AppendVarint(out, v); };
  const auto text = [&](std::string_view t) {
    varint(t.size());
    out.insert(out.end(), t.begin(), t.end());
  };
  const auto frame = [&](char kind, uint32_t seed, const std::function<void()>& payload) {
    const size_t start = out.size();
    out.push_back(static_cast<uint8_t>(kind));
    u32(0);
    payload();
    const uint32_t length = static_cast<uint32_t>(out.size() - start - 5);
    for (int i = 0; i < 4; ++i) out[start + 1 + i] = static_cast<uint8_t>(length >> 8 * i);
    u32(Crc32c(seed, out.data() + start, out.size() - start));
  };
  const uint64_t id = 0x1122334455667788u;
  frame('H', 0, [&] {
    u32(static_cast<uint32_t>(id));
    u32(static_cast<uint32_t>(id >> 32));
    varint(5);           // number
    out.push_back(0);    // a pass
    varint(0);           // undoes number
    u32(0), u32(0);      // undoes id
    varint(3596200000);  // start seconds, zigzag
    varint(0);           // nanoseconds
    text("C:\\EZY\\USERS.BBS");
    text("/bbs/USERS.BBS");
    varint(2049), varint(12), varint(1280);
    out.push_back(static_cast<uint8_t>(operation));
    text("B");
    varint(3), varint(flagOffset);
    out.push_back(mask);
    u32(0), u32(0);  // condition, minimum security
    text(""), text(""), text("words");
  });
  frame('B', FrameSeed(id), [&] {
    varint(2);                       // first record
    varint(0), out.push_back(0x5A);  // record 2
    varint(3), out.push_back(0xA5);  // record 6
  });
  return out;
}

TEST(JournalFormat, AVersionOneJournalReadsIntoTheSameFields) {
  const JournalContents got = Read(VersionOneJournal(95, 4, Operation::kRemove));
  ASSERT_TRUE(got.hasHeader);
  EXPECT_EQ(got.header.version, 1u);
  EXPECT_EQ(got.header.edit, (FlagEdit{0, 0x0400u, 0}));
  EXPECT_FALSE(got.header.takesBack);
  EXPECT_EQ(got.entries,
            (std::vector<JournalEntry>{{2, 0x5A00u, 0, false}, {6, 0xA500u, 0, false}}));
  // A flag offset outside the flag bytes gives no edit, and entries with nothing kept: the undo
  // refuses such a journal.
  const JournalContents elsewhere = Read(VersionOneJournal(10, 4, Operation::kRemove));
  ASSERT_TRUE(elsewhere.hasHeader);
  EXPECT_EQ(elsewhere.header.edit, FlagEdit{});
  EXPECT_EQ(elsewhere.entries.size(), 2u);
  EXPECT_EQ(elsewhere.entries[0].oldFlags, 0u);
}

TEST(JournalFormat, NeighbouringRecordsOfOneFlagTakeSixBytesEach) {
  for (uint64_t first : {0ull, 1000000ull}) {
    Bytes bytes;
    BlockFrameBuilder builder;
    builder.Begin(bytes, 7, first, 0x0400);
    for (uint64_t r = first; r < first + 512; ++r) builder.Add(bytes, r, 0x5500, 0x12345678);
    builder.Finish(bytes);
    EXPECT_LE(bytes.size(), 6 * 512 + 16) << "first record " << first;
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

// One byte changed anywhere in a frame with sound frames after it is damage at that frame: every
// other frame is still read, the end frame among them, and the damaged frame is named. Damage in
// the last frame, or the tail zeroed from anywhere (as a file system may leave a grown file), is
// a torn tail: the journal ends before that frame.
TEST(JournalFormat, DamageWithFramesAfterItIsToldFromATornTail) {
  const JournalHeader header = SampleHeader();
  const JournalEnd end = SampleEnd();
  const Blocks blocks = SampleBlocks();
  const Encoded encoded = Encode(header, blocks, &end);
  std::mt19937 random(5);
  for (size_t at = encoded.frameEnds[0]; at < encoded.bytes.size(); ++at) {
    size_t frame = 0;  // block frames wholly before `at`; blocks.size() for the end frame
    while (frame < blocks.size() && encoded.frameEnds[frame + 1] <= at) ++frame;
    {
      Bytes damaged = encoded.bytes;
      damaged[at] ^= static_cast<uint8_t>(1 + random() % 255);
      const JournalContents got = Read(damaged);
      ASSERT_TRUE(got.hasHeader);
      if (frame < blocks.size()) {
        Blocks others = blocks;
        others.erase(others.begin() + static_cast<long>(frame));
        EXPECT_EQ(got.entries, Flatten(others, others.size())) << "byte " << at;
        EXPECT_EQ(got.damagedFrame, frame + 2) << "byte " << at;  // the header is frame 1
        EXPECT_EQ(got.stop, JournalStop::kEndFrame) << "byte " << at;
        EXPECT_TRUE(got.end.has_value()) << "byte " << at;
      } else {
        EXPECT_EQ(got.entries, Flatten(blocks, blocks.size())) << "byte " << at;
        EXPECT_EQ(got.damagedFrame, 0u) << "byte " << at;
        EXPECT_EQ(got.stop, JournalStop::kTornTail) << "byte " << at;
        EXPECT_FALSE(got.end.has_value()) << "byte " << at;
      }
    }
    Bytes zeroed = encoded.bytes;
    std::fill(zeroed.begin() + static_cast<long>(at), zeroed.end(), 0);
    const JournalContents got = Read(zeroed);
    EXPECT_EQ(got.entries, Flatten(blocks, frame)) << "zeroed from " << at;
    EXPECT_EQ(got.damagedFrame, 0u) << "zeroed from " << at;
    EXPECT_EQ(got.stop, JournalStop::kTornTail) << "zeroed from " << at;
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

}  // namespace
}  // namespace tagsmith::testing
