#include "app/record_list.h"

#include <algorithm>

#include "platform/cp437.h"
#include "userbase/user_record.h"

namespace tagsmith {

namespace {

// Records read from the files at a time.
constexpr size_t kChunkRecords = 512;

void AppendEscaped(std::string& text, uint8_t byte) {
  static const char kHex[] = "0123456789abcdef";
  text += "\\x";
  text += kHex[byte >> 4];
  text += kHex[byte & 15];
}

}  // namespace

std::string ShownName(std::string_view cp437, bool utf8) {
  std::string shown;
  for (const char c : cp437) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '\\')
      shown += "\\\\";
    else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && !utf8))
      AppendEscaped(shown, byte);
    else if (byte >= 0x80)
      shown += Cp437Glyph(byte);
    else
      shown += c;
  }
  return shown;
}

std::string FlagBytesText(uint32_t flags, unsigned sets) {
  std::string text;
  for (int set = 0; set < kFlagBytes; ++set) {
    if ((sets & (1u << set)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += static_cast<char>('A' + set);
    text += ':';
    const uint32_t byte = flags >> (8 * set);
    for (int flag = 0; flag < 8; ++flag)
      text += (byte >> flag) & 1 ? static_cast<char>('1' + flag) : '-';
  }
  return text;
}

std::string ListHeader(bool now) {
  return std::string("record\tname\tlevel\tborn\tbefore\t") + (now ? "now" : "after") + "\tchanged";
}

std::string ListLine(const ListedRecord& record, unsigned sets, bool utf8) {
  return std::to_string(record.record + 1) + "\t" + ShownName(record.name, utf8) + "\t" +
         std::to_string(record.securityLevel) + "\t" + record.birthDate + "\t" +
         FlagBytesText(record.before, sets) + "\t" + FlagBytesText(record.after, sets) + "\t" +
         (record.changed ? "yes" : "no");
}

int ReadListedRecords(HostFile& users, HostFile* usersExt, std::span<const ListedChange> changes,
                      std::vector<ListedRecord>* records, bool afterIsNow) {
  records->clear();
  records->reserve(changes.size());
  std::vector<uint8_t> block(kChunkRecords * kUserRecordSize);
  std::vector<uint8_t> extBlock(kChunkRecords * kUserExtRecordSize);
  size_t i = 0;
  while (i < changes.size()) {
    // The chunk that starts at the next record to list.
    const uint64_t first = changes[i].record;
    const int64_t got = users.ReadAt(first * kUserRecordSize, block.data(), block.size());
    if (got < 0) return static_cast<int>(-got);
    const uint64_t inUsers = static_cast<uint64_t>(got) / kUserRecordSize;
    if (inUsers == 0) break;
    uint64_t inExt = 0;
    if (usersExt != nullptr) {
      const int64_t ext =
          usersExt->ReadAt(first * kUserExtRecordSize, extBlock.data(), extBlock.size());
      if (ext < 0) return static_cast<int>(-ext);
      inExt = static_cast<uint64_t>(ext) / kUserExtRecordSize;
    }
    for (; i < changes.size() && changes[i].record < first + inUsers; ++i) {
      const uint64_t k = changes[i].record - first;
      const uint8_t* bytes = block.data() + k * kUserRecordSize;
      ListedRecord listed;
      listed.record = changes[i].record;
      const size_t length = std::min<size_t>(bytes[user_layout::kName], user_layout::kNameCapacity);
      listed.name.assign(reinterpret_cast<const char*>(bytes + user_layout::kName + 1), length);
      listed.securityLevel = UserRecordView(const_cast<uint8_t*>(bytes)).securityLevel();
      if (k < inExt) {
        char date[kDateTextCapacity];
        const size_t n =
            WriteDateText(UserExtRecordView(extBlock.data() + k * kUserExtRecordSize), date);
        listed.birthDate.assign(date, n);
      }
      listed.before = changes[i].before;
      listed.after = afterIsNow ? FlagBytes(bytes) : changes[i].after;
      listed.changed = changes[i].changed;
      records->push_back(std::move(listed));
    }
    if (inUsers < kChunkRecords) break;
  }
  return 0;
}

}  // namespace tagsmith
