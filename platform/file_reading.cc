#include <algorithm>
#include <cstring>

#include "base/error_numbers.h"
#include "platform/files.h"

namespace tagsmith {
namespace {

constexpr uint8_t kCtrlZ = 26;  // the end of a text file

// The first kTextItemLimit bytes of a file, a block at a time; Ctrl-Z ends them as the file's end
// does.
class TextReader {
 public:
  explicit TextReader(HostFile* file) : file_(file) {}

  // The next byte, or -1 at the end. A failed read reports its error in error().
  int Next() {
    if (ended_) return -1;
    if (position_ == filled_) {
      const size_t want = std::min(sizeof buffer_, kTextItemLimit - offset_);
      int64_t n = want == 0 ? 0 : file_->ReadAt(offset_, buffer_, want);
      if (n <= 0) {
        if (n < 0) error_ = static_cast<int>(-n);
        ended_ = true;
        return -1;
      }
      offset_ += static_cast<size_t>(n);
      filled_ = static_cast<size_t>(n);
      position_ = 0;
    }
    uint8_t c = buffer_[position_++];
    if (c == kCtrlZ) {
      ended_ = true;
      return -1;
    }
    return c;
  }
  int error() const { return error_; }

 private:
  HostFile* file_;
  uint8_t buffer_[4096];
  size_t offset_ = 0;
  size_t filled_ = 0;
  size_t position_ = 0;
  bool ended_ = false;
  int error_ = kNoError;
};

}  // namespace

FileSystem::NameReport FileSystem::Examine(std::string_view) {
  return {};
}

int64_t ReadBytes(HostFile* file, uint64_t offset, uint8_t* data, size_t size) {
  if (file == nullptr) return -kBadFileNameOrNumber;
  int64_t n = file->ReadAt(offset, data, size);
  if (n < 0) return n;
  std::memset(data + n, 0, size - static_cast<size_t>(n));
  return n;
}

int ReadTextItem(HostFile* file, std::string* item) {
  if (file == nullptr) return kBadFileNameOrNumber;
  TextReader reader(file);
  int c = reader.Next();
  if (c < 0) return reader.error() != kNoError ? reader.error() : kInputPastEndOfFile;

  while (c == ' ' || c == '\t' || c == '\n') c = reader.Next();
  std::string text;
  if (c == '"') {
    // Quoted: everything up to the next double quote or the end of the file.
    for (c = reader.Next(); c >= 0 && c != '"'; c = reader.Next()) text += static_cast<char>(c);
  } else {
    // A line feed ends the line as a carriage return does, host text files ending their lines
    // with a line feed alone.
    for (; c >= 0 && c != ',' && c != '\r' && c != '\n'; c = reader.Next())
      text += static_cast<char>(c);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  if (reader.error() != kNoError) return reader.error();
  *item = text;
  return kNoError;
}

}  // namespace tagsmith
