#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "userbase/user_record.h"

namespace tagsmith {

// The journal of one pass: what it was asked to do, and for every record it wrote, the record's
// number, the flag bytes the pass changes as they were before it, and a fingerprint of the
// record's name field. Written ahead of the records it covers, so that the
// pass can be undone whenever it stopped. docs/journal.md gives the format byte for byte.
//
// A journal is a file start (magic and version) and a row of frames, each a kind byte, a 32-bit
// payload length, the payload and a CRC-32C over kind, length and payload. The first frame is the
// header; then one block frame per block of the pass; then, when the pass came to an end it could
// record, the end frame.

inline constexpr char kJournalMagic[8] = {'T', 'A', 'G', 'S', 'J', 'R', 'N', 'L'};
// Version 2 adds the pass's edit of the four flag bytes to the header, and to every entry the old
// values of all the flag bytes the edit touches and the name's fingerprint; version 1 journals
// (one flag byte an entry, no fingerprint) are read into the same fields.
inline constexpr uint32_t kJournalVersion = 2;
inline constexpr size_t kJournalStartSize = 12;  // the magic and the version
// A payload longer than this is damage, not a frame (a block frame of 65,536 records is ~200 KiB).
inline constexpr uint32_t kMaxFramePayload = 16u << 20;

enum class FrameKind : uint8_t { kHeader = 'H', kBlock = 'B', kEnd = 'E' };

enum class PassKind : uint8_t {
  kPass = 0,  // a pass asked for in the dialogue or on the command line
  kUndo = 1,  // the undo of an earlier pass
};

// How a pass ended, as its end frame says.
enum class PassEndState : uint8_t {
  kComplete = 0,  // every record examined, every qualifying one written, USERS.BBS synced
  kCutShort = 1,  // ended early by a signal or the operator
  kFailed = 2,    // ended by an error (a failed read or write, a refused block)
};

struct JournalHeader {
  uint32_t version = kJournalVersion;  // the format version it was read from
  uint64_t id = 0;      // random: tells this journal from any other, also under the same number
  uint64_t number = 0;  // the pass's number in its folder
  PassKind kind = PassKind::kPass;
  uint64_t undoesNumber = 0;  // an undo: the number and id of the pass it undoes
  uint64_t undoesId = 0;
  int64_t startSeconds = 0;  // the start, in seconds and nanoseconds since 1970 (UTC)
  uint32_t startNanoseconds = 0;
  std::string usersName;  // USERS.BBS as the program named it (the summary's name)
  FileIdentity users;     // its host path, device, inode and size at the start
  // The request.
  Operation operation = Operation::kAdd;
  std::string flagSet;  // "A" to "D"
  uint32_t flagNumber = 0;
  uint32_t flagOffset = 0;  // the flag byte's offset in the record, 94 to 97
  uint8_t flagMask = 0;     // the flag's bit
  float condition = 0;      // 0 none, 1 security level, 2 date of birth, 3 user group
  float minSecurity = 0;
  std::string birthDateText;
  std::string groupLetter;
  std::string words;  // the request in the summary's words, on one line
  // What the pass does to the four flag bytes of each record it writes (version 1: the edit of
  // the operation on the flag byte and mask above, none when they lie elsewhere).
  FlagEdit edit;
  // An undo that takes back a pass (or redoes an undone one): false when the journal's records
  // were given the edit (a pass, or the undo of an undo), true when they were given back their
  // values from before the edit (an undo of a pass). Version 1 journals are all false: their
  // undos are inversions.
  bool takesBack = false;
};

// One record the pass wrote (or was about to write): its index in USERS.BBS from 0, its four
// flag bytes before the pass (FlagBytes: byte 94 lowest; only the bytes the header's edit
// touches are kept, the others read as 0; a version 1 entry holds its one byte at the header's
// flag offset), and the fingerprint of its name field (NameFingerprint), which version 1 lacks.
struct JournalEntry {
  uint64_t record = 0;
  uint32_t oldFlags = 0;
  uint32_t fingerprint = 0;
  bool hasFingerprint = false;
  bool operator==(const JournalEntry&) const = default;
};

struct JournalEnd {
  PassEndState state = PassEndState::kComplete;
  int error = 0;            // the error number of a failed pass
  uint64_t processed = 0;   // records examined
  uint64_t written = 0;     // qualifying records written
  uint64_t changed = 0;     // of them, records whose flag bit really changed
  uint64_t lastRecord = 0;  // the number (from 1) of the last record written, 0 for none
  uint64_t entries = 0;     // records in the journal's block frames
  int64_t endSeconds = 0;
  // An undo's outcome, each record of the journal it undid counted once: given back its value
  // from before the pass; already holding it (the pass left it as it found it); left alone
  // because its bits changed since; left alone because another user's record is there now (the
  // name's fingerprint differs: the base was packed or the record reused); beyond the end of
  // USERS.BBS; journaled ahead of a write that the pass never came to.
  uint64_t restored = 0;
  uint64_t alreadyAsBefore = 0;
  uint64_t changedSince = 0;
  uint64_t movedOrReplaced = 0;
  uint64_t beyondEnd = 0;
  uint64_t notReached = 0;
  // An undo that covered only the sound frames of a damaged journal (--force): the pass is then
  // partly undone, never undone.
  bool partial = false;
};

// CRC-32C (Castagnoli) of `data`, continuing from `crc` (0 to start).
uint32_t Crc32c(uint32_t crc, const uint8_t* data, size_t size);
// The same by tables alone, as on a processor without a CRC-32C instruction.
uint32_t Crc32cByTables(uint32_t crc, const uint8_t* data, size_t size);

// The checksum start of every frame after the header, from the journal's id: a frame of another
// journal never passes as one of this.
inline uint32_t FrameSeed(uint64_t id) {
  return static_cast<uint32_t>(id ^ id >> 32);
}

// Appends the file start: the magic and the version.
void AppendJournalStart(std::vector<uint8_t>& out);
// Appends the header frame (checksum from 0).
void AppendHeaderFrame(std::vector<uint8_t>& out, const JournalHeader& header);
// Appends the end frame of the journal of `id`.
void AppendEndFrame(std::vector<uint8_t>& out, uint64_t id, const JournalEnd& end);

// Builds one block frame in place: the records in ascending order, each as the gap to the one
// before (a varint; 0 for the next record), its old values of the flag bytes the edit touches
// and its name's fingerprint, so that a block of neighbouring records of a one-flag pass takes
// six bytes a record.
class BlockFrameBuilder {
 public:
  // Starts a frame of the journal of `id` at the end of `out`, for records from `firstRecord`
  // on, of a pass whose edit touches the bits `touched` of the flag bytes (FlagEdit::touched).
  void Begin(std::vector<uint8_t>& out, uint64_t id, uint64_t firstRecord, uint32_t touched);
  // Adds a record after those added before (`record` above the last one), with its four flag
  // bytes before the pass (only the touched ones are kept) and its fingerprint.
  void Add(std::vector<uint8_t>& out, uint64_t record, uint32_t oldFlags, uint32_t fingerprint) {
    AddMany(out, 1, [&](size_t, uint64_t* r, uint32_t* o, uint32_t* f) {
      *r = record;
      *o = oldFlags;
      *f = fingerprint;
    });
  }
  // The same for `count` records at once, straight into the frame: `entry(i, &record,
  // &oldFlags, &fingerprint)` gives the i-th.
  static constexpr size_t kMostEntryBytes = 10 + kFlagBytes + 4;
  template <class Entry>
  void AddMany(std::vector<uint8_t>& out, size_t count, Entry entry) {
    const size_t at = out.size();
    out.resize(at + count * kMostEntryBytes);
    uint8_t* p = out.data() + at;
    // Held in locals: the stores through `p` could otherwise alias the builder's fields.
    uint64_t next = next_;
    const int keptCount = keptCount_;
    int kept[kFlagBytes];
    for (int i = 0; i < kFlagBytes; ++i) kept[i] = kept_[i];
    for (size_t n = 0; n < count; ++n) {
      uint64_t record = 0;
      uint32_t oldFlags = 0, fingerprint = 0;
      entry(n, &record, &oldFlags, &fingerprint);
      uint64_t gap = record - next;
      while (gap >= 0x80) {
        *p++ = static_cast<uint8_t>(gap | 0x80);
        gap >>= 7;
      }
      *p++ = static_cast<uint8_t>(gap);
      for (int i = 0; i < keptCount; ++i) *p++ = static_cast<uint8_t>(oldFlags >> kept[i]);
      for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(fingerprint >> 8 * i);
      p += 4;
      next = record + 1;
    }
    next_ = next;
    count_ += count;
    out.resize(static_cast<size_t>(p - out.data()));
  }
  // Ends the frame: its length, count and checksum. Returns the records in it.
  uint64_t Finish(std::vector<uint8_t>& out);

  static void AppendVarint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
      out.push_back(static_cast<uint8_t>(value | 0x80));
      value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
  }

 private:
  size_t start_ = 0;  // offset of the frame's kind byte in `out`
  uint32_t seed_ = 0;
  uint64_t next_ = 0;
  uint64_t count_ = 0;
  unsigned touchedBytes_ = 0;  // bit i: flag byte 94 + i is kept
  int keptCount_ = 0;          // the kept flag bytes, as shifts of the four in ascending order
  int kept_[kFlagBytes] = {};
};

// The flag bytes (bit i for byte 94 + i) that hold a bit of `touched`.
constexpr unsigned TouchedFlagBytes(uint32_t touched) {
  unsigned bytes = 0;
  for (int i = 0; i < kFlagBytes; ++i)
    if (touched >> 8 * i & 0xFF) bytes |= 1u << i;
  return bytes;
}

// Why a journal reads no further than it does.
enum class JournalStop {
  kEndFrame,      // the end frame was read: the pass recorded how it ended
  kEndOfFile,     // the file ends after a whole frame: the pass stopped without an end frame
  kTornTail,      // the file ends inside a frame, or the last frame's length or checksum is
                  // wrong with no sound frame after it: a write that a crash cut short
  kNoJournal,     // no file start, another magic, or no readable header: not a journal
  kNewerVersion,  // a journal of a later format version
  kReadError,     // the file could not be read
};

// Reads a journal front to back, trusting each frame only when its checksum holds: a torn tail
// ends the journal there and loses nothing before it. A frame that fails its length or checksum
// (or whose payload does not parse) with a sound frame of this journal after it is damage, not a
// torn tail: the reader notes the first such frame (damagedFrame) and goes on from the next sound
// frame, so that every sound frame is read. Holds one frame at a time.
class JournalReader {
 public:
  explicit JournalReader(HostFile& file) : file_(file) {}

  // Reads the file start and the header. False when there is no readable header (stop() says
  // why).
  bool ReadHeader(JournalHeader* header);
  // Reads the next block frame into `entries`. False at the end of what can be read: then
  // stop() says why, and end() holds the end frame when there was one.
  bool NextBlock(std::vector<JournalEntry>* entries);

  JournalStop stop() const { return stop_; }
  const std::optional<JournalEnd>& end() const { return end_; }
  uint64_t goodBytes() const { return offset_; }  // to the end of the last sound frame read
  int readError() const { return readError_; }
  // The number of the first damaged frame, counted from 1 with the header as frame 1 (the
  // number it had in the row of frames); 0 when no frame was damaged.
  uint64_t damagedFrame() const { return damagedFrame_; }

 private:
  // Reads the next frame; false at the end (stop_ set). Passes over damage.
  bool NextFrame(FrameKind* kind);
  // Reads the frame at offset_; false when it is not sound (stop_ set to kTornTail or
  // kReadError).
  bool ReadFrameHere(FrameKind* kind);
  // Whether a sound frame of this journal begins after `from`; offset_ is set to the first.
  bool FindSoundFrameAfter(uint64_t from);

  HostFile& file_;
  uint64_t offset_ = 0;
  uint32_t seed_ = 0;     // the checksum's start after the header, from the journal's id
  JournalHeader header_;  // what the block frames are decoded by
  std::vector<uint8_t> payload_;
  std::optional<JournalEnd> end_;
  JournalStop stop_ = JournalStop::kEndOfFile;
  int readError_ = 0;
  uint64_t frames_ = 0;  // frames read or passed over, the header among them
  uint64_t damagedFrame_ = 0;
};

// Reads a whole journal: its header, all entries, the end. For tests and small journals.
struct JournalContents {
  bool hasHeader = false;
  JournalHeader header;
  std::vector<JournalEntry> entries;
  std::optional<JournalEnd> end;
  JournalStop stop = JournalStop::kNoJournal;
  uint64_t goodBytes = 0;
  uint64_t damagedFrame = 0;
};
JournalContents ReadWholeJournal(HostFile& file);

}  // namespace tagsmith
