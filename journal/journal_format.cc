#include "journal/journal_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/crc32c_instructions.h"

namespace tagsmith {

namespace {

constexpr size_t kFrameHead = 5;  // kind and length
constexpr size_t kFrameTail = 4;  // checksum

// Slicing-by-8 tables of the reflected Castagnoli polynomial.
struct CrcTables {
  std::array<std::array<uint32_t, 256>, 8> t{};
  constexpr CrcTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t crc = i;
      for (int k = 0; k < 8; ++k) crc = crc & 1 ? crc >> 1 ^ 0x82F63B78u : crc >> 1;
      t[0][i] = crc;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = t[k - 1][i] >> 8 ^ t[0][t[k - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
}
void AppendU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> 8 * i));
}
uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void StoreU32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> 8 * i);
}

void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
  BlockFrameBuilder::AppendVarint(out, value);
}
void AppendSigned(std::vector<uint8_t>& out, int64_t value) {  // zigzag
  AppendVarint(out, static_cast<uint64_t>(value) << 1 ^ static_cast<uint64_t>(value >> 63));
}
void AppendText(std::vector<uint8_t>& out, std::string_view text) {
  AppendVarint(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}
void AppendFloat(std::vector<uint8_t>& out, float value) {
  AppendU32(out, std::bit_cast<uint32_t>(value));
}

// Starts a frame of `kind`; FinishFrame fills in its length and appends its checksum.
size_t BeginFrame(std::vector<uint8_t>& out, FrameKind kind) {
  const size_t start = out.size();
  out.push_back(static_cast<uint8_t>(kind));
  AppendU32(out, 0);
  return start;
}
void FinishFrame(std::vector<uint8_t>& out, size_t start, uint32_t seed) {
  StoreU32(out.data() + start + 1, static_cast<uint32_t>(out.size() - start - kFrameHead));
  AppendU32(out, Crc32c(seed, out.data() + start, out.size() - start));
}

// Reads the fields of a payload; any read past its end marks it bad.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return p_ == end_; }

  uint64_t Varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (p_ == end_) return Bad();
      const uint8_t byte = *p_++;
      value |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return value;
    }
    return Bad();
  }
  int64_t Signed() {
    const uint64_t z = Varint();
    return static_cast<int64_t>(z >> 1 ^ (~(z & 1) + 1));
  }
  uint8_t Byte() {
    if (p_ == end_) return static_cast<uint8_t>(Bad());
    return *p_++;
  }
  uint32_t U32() {
    if (end_ - p_ < 4) return static_cast<uint32_t>(Bad());
    const uint32_t value = LoadU32(p_);
    p_ += 4;
    return value;
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
  }
  float Float() { return std::bit_cast<float>(U32()); }
  std::string Text() {
    const uint64_t size = Varint();
    if (!ok_ || size > static_cast<uint64_t>(end_ - p_)) return Bad(), std::string();
    std::string text(reinterpret_cast<const char*>(p_), size);
    p_ += size;
    return text;
  }

 private:
  uint64_t Bad() {
    ok_ = false;
    p_ = end_;
    return 0;
  }
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

bool DecodeHeader(const std::vector<uint8_t>& payload, uint32_t version, JournalHeader* h) {
  Fields f(payload.data(), payload.size());
  h->version = version;
  h->id = f.U64();
  h->number = f.Varint();
  h->kind = static_cast<PassKind>(f.Byte());
  h->undoesNumber = f.Varint();
  h->undoesId = f.U64();
  h->startSeconds = f.Signed();
  h->startNanoseconds = static_cast<uint32_t>(f.Varint());
  h->usersName = f.Text();
  h->users.hostPath = f.Text();
  h->users.device = f.Varint();
  h->users.inode = f.Varint();
  h->users.size = f.Varint();
  h->operation = static_cast<Operation>(f.Byte());
  h->flagSet = f.Text();
  h->flagNumber = static_cast<uint32_t>(f.Varint());
  h->flagOffset = static_cast<uint32_t>(f.Varint());
  h->flagMask = f.Byte();
  h->condition = f.Float();
  h->minSecurity = f.Float();
  h->birthDateText = f.Text();
  h->groupLetter = f.Text();
  h->words = f.Text();
  if (version >= 2) {
    h->edit.set = f.U32();
    h->edit.clear = f.U32();
    h->edit.flip = f.U32();
    h->takesBack = f.Byte() != 0;
  } else {
    const bool flagByte =
        h->flagOffset >= static_cast<uint32_t>(user_layout::kFlagSetA) &&
        h->flagOffset < static_cast<uint32_t>(user_layout::kFlagSetA + kFlagBytes);
    h->edit = flagByte ? MakeFlagEdit(h->operation, {static_cast<int>(h->flagOffset), h->flagMask})
                       : FlagEdit{};
    h->takesBack = false;
  }
  // Fields a later version adds after these are left unread.
  const bool knownKind = h->kind == PassKind::kPass || h->kind == PassKind::kUndo;
  const bool knownOperation =
      h->operation == Operation::kAdd || h->operation == Operation::kRemove ||
      h->operation == Operation::kInvert || (version >= 2 && h->operation == Operation::kNone);
  // A one-flag journal's flag byte lies in the 128-byte record; whether it is one of the flag
  // bytes, and whether the header agrees with itself, is the undo's to check.
  const bool oneFlag = h->operation != Operation::kNone;
  return f.ok() && knownKind && knownOperation &&
         (!oneFlag || (std::has_single_bit(h->flagMask) && h->flagOffset < kUserRecordSize));
}

bool DecodeEnd(const std::vector<uint8_t>& payload, JournalEnd* e) {
  Fields f(payload.data(), payload.size());
  e->state = static_cast<PassEndState>(f.Byte());
  e->error = static_cast<int>(f.Varint());
  e->processed = f.Varint();
  e->written = f.Varint();
  e->changed = f.Varint();
  e->lastRecord = f.Varint();
  e->entries = f.Varint();
  e->endSeconds = f.Signed();
  e->restored = f.Varint();
  e->changedSince = f.Varint();
  e->beyondEnd = f.Varint();
  // Version 2: the rest of an undo's counts, and whether it was partial.
  if (!f.atEnd()) {
    e->alreadyAsBefore = f.Varint();
    e->movedOrReplaced = f.Varint();
    e->notReached = f.Varint();
    e->partial = f.Byte() != 0;
  }
  return f.ok() && static_cast<uint8_t>(e->state) <= static_cast<uint8_t>(PassEndState::kFailed);
}

bool DecodeBlock(const std::vector<uint8_t>& payload, const JournalHeader& header,
                 std::vector<JournalEntry>* entries) {
  entries->clear();
  Fields f(payload.data(), payload.size());
  uint64_t next = f.Varint();
  const unsigned touched = TouchedFlagBytes(header.edit.touched());
  // A version 1 entry's one byte, put at its place among the four (nowhere when the header's
  // offset is no flag byte's).
  const int v1Shift = 8 * (static_cast<int>(header.flagOffset) - user_layout::kFlagSetA);
  const bool v1FlagByte = v1Shift >= 0 && v1Shift < 8 * kFlagBytes;
  while (f.ok() && !f.atEnd()) {
    JournalEntry entry;
    const uint64_t gap = f.Varint();
    if (header.version < 2) {
      const uint8_t old = f.Byte();
      if (v1FlagByte) entry.oldFlags = uint32_t{old} << v1Shift;
    } else {
      for (int i = 0; i < kFlagBytes; ++i)
        if (touched >> i & 1) entry.oldFlags |= uint32_t{f.Byte()} << 8 * i;
      entry.fingerprint = f.U32();
      entry.hasFingerprint = true;
    }
    if (!f.ok() || gap > UINT64_MAX - next) return false;
    entry.record = next + gap;
    entries->push_back(entry);
    next += gap + 1;
  }
  return f.ok();
}

}  // namespace

uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size) {
  // The processor's instruction where it has one: several times the speed of the tables.
  uint32_t value = ~crc;
  if (ContinueCrc32cInstructions(&value, data, size)) return ~value;
  return Crc32cByTables(crc, data, size);
}

uint32_t Crc32cByTables(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  while (size >= 8) {
    const uint32_t low = crc ^ LoadU32(data);
    const uint32_t high = LoadU32(data + 4);
    crc = kCrc.t[7][low & 0xFF] ^ kCrc.t[6][low >> 8 & 0xFF] ^ kCrc.t[5][low >> 16 & 0xFF] ^
          kCrc.t[4][low >> 24] ^ kCrc.t[3][high & 0xFF] ^ kCrc.t[2][high >> 8 & 0xFF] ^
          kCrc.t[1][high >> 16 & 0xFF] ^ kCrc.t[0][high >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) crc = crc >> 8 ^ kCrc.t[0][(crc ^ *data++) & 0xFF];
  return ~crc;
}

void AppendJournalStart(std::vector<uint8_t>& out) {
  out.insert(out.end(), std::begin(kJournalMagic), std::end(kJournalMagic));
  AppendU32(out, kJournalVersion);
}

void AppendHeaderFrame(std::vector<uint8_t>& out, const JournalHeader& h) {
  const size_t start = BeginFrame(out, FrameKind::kHeader);
  AppendU64(out, h.id);
  AppendVarint(out, h.number);
  out.push_back(static_cast<uint8_t>(h.kind));
  AppendVarint(out, h.undoesNumber);
  AppendU64(out, h.undoesId);
  AppendSigned(out, h.startSeconds);
  AppendVarint(out, h.startNanoseconds);
  AppendText(out, h.usersName);
  AppendText(out, h.users.hostPath);
  AppendVarint(out, h.users.device);
  AppendVarint(out, h.users.inode);
  AppendVarint(out, h.users.size);
  out.push_back(static_cast<uint8_t>(h.operation));
  AppendText(out, h.flagSet);
  AppendVarint(out, h.flagNumber);
  AppendVarint(out, h.flagOffset);
  out.push_back(h.flagMask);
  AppendFloat(out, h.condition);
  AppendFloat(out, h.minSecurity);
  AppendText(out, h.birthDateText);
  AppendText(out, h.groupLetter);
  AppendText(out, h.words);
  AppendU32(out, h.edit.set);
  AppendU32(out, h.edit.clear);
  AppendU32(out, h.edit.flip);
  out.push_back(h.takesBack ? 1 : 0);
  FinishFrame(out, start, 0);
}

void AppendEndFrame(std::vector<uint8_t>& out, uint64_t id, const JournalEnd& e) {
  const size_t start = BeginFrame(out, FrameKind::kEnd);
  out.push_back(static_cast<uint8_t>(e.state));
  AppendVarint(out, static_cast<uint64_t>(e.error));
  AppendVarint(out, e.processed);
  AppendVarint(out, e.written);
  AppendVarint(out, e.changed);
  AppendVarint(out, e.lastRecord);
  AppendVarint(out, e.entries);
  AppendSigned(out, e.endSeconds);
  AppendVarint(out, e.restored);
  AppendVarint(out, e.changedSince);
  AppendVarint(out, e.beyondEnd);
  AppendVarint(out, e.alreadyAsBefore);
  AppendVarint(out, e.movedOrReplaced);
  AppendVarint(out, e.notReached);
  out.push_back(e.partial ? 1 : 0);
  FinishFrame(out, start, FrameSeed(id));
}

void BlockFrameBuilder::Begin(std::vector<uint8_t>& out, uint64_t id, uint64_t firstRecord,
                              uint32_t touched) {
  start_ = BeginFrame(out, FrameKind::kBlock);
  touchedBytes_ = TouchedFlagBytes(touched);
  keptCount_ = 0;
  for (int i = 0; i < kFlagBytes; ++i)
    if (touchedBytes_ >> i & 1) kept_[keptCount_++] = 8 * i;
  seed_ = FrameSeed(id);
  next_ = firstRecord;
  count_ = 0;
  AppendVarint(out, firstRecord);
}

uint64_t BlockFrameBuilder::Finish(std::vector<uint8_t>& out) {
  FinishFrame(out, start_, seed_);
  return count_;
}

bool JournalReader::ReadHeader(JournalHeader* header) {
  uint8_t start[kJournalStartSize];
  const int64_t got = file_.ReadAt(0, start, sizeof start);
  if (got < 0) {
    readError_ = static_cast<int>(-got);
    stop_ = JournalStop::kReadError;
    return false;
  }
  if (got < static_cast<int64_t>(sizeof start) ||
      std::memcmp(start, kJournalMagic, sizeof kJournalMagic) != 0) {
    stop_ = JournalStop::kNoJournal;
    return false;
  }
  const uint32_t version = LoadU32(start + 8);
  if (version > kJournalVersion) {
    stop_ = JournalStop::kNewerVersion;
    return false;
  }
  offset_ = kJournalStartSize;
  FrameKind kind;
  if (version == 0 || !ReadFrameHere(&kind) || kind != FrameKind::kHeader ||
      !DecodeHeader(payload_, version, header)) {
    if (stop_ != JournalStop::kReadError) stop_ = JournalStop::kNoJournal;
    offset_ = 0;
    return false;
  }
  seed_ = FrameSeed(header->id);
  header_ = *header;
  return true;
}

bool JournalReader::NextBlock(std::vector<JournalEntry>* entries) {
  entries->clear();
  FrameKind kind;
  while (!end_ && NextFrame(&kind)) {
    if (kind == FrameKind::kBlock) {
      if (DecodeBlock(payload_, header_, entries)) return true;
    } else if (kind == FrameKind::kEnd) {
      JournalEnd end;
      if (DecodeEnd(payload_, &end)) {
        end_ = end;
        stop_ = JournalStop::kEndFrame;
        return false;
      }
    } else {
      continue;  // a kind of a later version, sound by its checksum: passed over
    }
    // A frame whose checksum holds but whose payload does not parse: damage; the next frame
    // follows it.
    entries->clear();
    if (damagedFrame_ == 0) damagedFrame_ = frames_;
  }
  return false;
}

bool JournalReader::NextFrame(FrameKind* kind) {
  if (ReadFrameHere(kind)) return true;
  if (stop_ != JournalStop::kTornTail) return false;
  // A frame that is not sound: the end of what a crash left, unless a sound frame follows.
  const uint64_t bad = offset_;
  const uint64_t frame = frames_ + 1;
  if (!FindSoundFrameAfter(bad)) {
    offset_ = bad;
    if (stop_ != JournalStop::kReadError) stop_ = JournalStop::kTornTail;
    return false;
  }
  if (damagedFrame_ == 0) damagedFrame_ = frame;
  ++frames_;  // the damaged frame keeps its place in the count
  return ReadFrameHere(kind);
}

bool JournalReader::FindSoundFrameAfter(uint64_t from) {
  const uint64_t size = file_.Size();
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk;
  for (uint64_t start = from + 1; start + kFrameHead + kFrameTail <= size; start += kChunk) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kChunk + kFrameHead, size - start)));
    const int64_t got = file_.ReadAt(start, chunk.data(), chunk.size());
    if (got < 0) {
      readError_ = static_cast<int>(-got);
      stop_ = JournalStop::kReadError;
      return false;
    }
    for (size_t i = 0; i + kFrameHead <= static_cast<size_t>(got) && i < kChunk; ++i) {
      // Only a block or an end frame can follow: anything else is read no further.
      if (chunk[i] != static_cast<uint8_t>(FrameKind::kBlock) &&
          chunk[i] != static_cast<uint8_t>(FrameKind::kEnd))
        continue;
      const uint32_t length = LoadU32(chunk.data() + i + 1);
      if (length > kMaxFramePayload || start + i + kFrameHead + length + kFrameTail > size)
        continue;
      offset_ = start + i;
      FrameKind kind;
      if (ReadFrameHere(&kind)) {
        offset_ = start + i;  // read again, and counted, by the caller
        --frames_;
        return true;
      }
      if (stop_ == JournalStop::kReadError) return false;
    }
  }
  return false;
}

bool JournalReader::ReadFrameHere(FrameKind* kind) {
  uint8_t head[kFrameHead];
  int64_t got = file_.ReadAt(offset_, head, sizeof head);
  if (got < 0) {
    readError_ = static_cast<int>(-got);
    stop_ = JournalStop::kReadError;
    return false;
  }
  if (got == 0) {
    stop_ = JournalStop::kEndOfFile;
    return false;
  }
  const uint32_t length = got == kFrameHead ? LoadU32(head + 1) : 0;
  // A length past the end of the file is a torn frame, found without reading (or holding) it.
  const uint64_t frameEnd = offset_ + kFrameHead + length + kFrameTail;
  if (got < static_cast<int64_t>(kFrameHead) || length > kMaxFramePayload ||
      frameEnd > file_.Size()) {
    stop_ = JournalStop::kTornTail;
    return false;
  }
  payload_.resize(length + kFrameTail);
  got = file_.ReadAt(offset_ + kFrameHead, payload_.data(), payload_.size());
  if (got < 0) {
    readError_ = static_cast<int>(-got);
    stop_ = JournalStop::kReadError;
    return false;
  }
  if (got < static_cast<int64_t>(payload_.size())) {
    stop_ = JournalStop::kTornTail;
    return false;
  }
  const uint32_t stored = LoadU32(payload_.data() + length);
  uint32_t crc = Crc32c(seed_, head, sizeof head);
  crc = Crc32c(crc, payload_.data(), length);
  if (crc != stored) {
    stop_ = JournalStop::kTornTail;
    return false;
  }
  payload_.resize(length);
  *kind = static_cast<FrameKind>(head[0]);
  offset_ += kFrameHead + length + kFrameTail;
  ++frames_;
  return true;
}

JournalContents ReadWholeJournal(HostFile& file) {
  JournalContents contents;
  JournalReader reader(file);
  contents.hasHeader = reader.ReadHeader(&contents.header);
  if (contents.hasHeader) {
    std::vector<JournalEntry> block;
    while (reader.NextBlock(&block))
      contents.entries.insert(contents.entries.end(), block.begin(), block.end());
    contents.end = reader.end();
  }
  contents.stop = reader.stop();
  contents.goodBytes = reader.goodBytes();
  contents.damagedFrame = reader.damagedFrame();
  return contents;
}

}  // namespace tagsmith
