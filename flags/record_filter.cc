#include "flags/record_filter.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tagsmith {

namespace {

// The groups' bits of a record as one number, bit n for group 'A' + n (bytes 126 to 129).
uint32_t GroupBits(UserExtRecordView ext) {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= uint32_t{ext.groupByte(i)} << (8 * i);
  return bits;
}

// The bit of group `letter` in GroupBits; 0 for a character that is no letter A to Z.
uint32_t GroupLetterBit(char letter) {
  return letter >= 'A' && letter <= 'Z' ? uint32_t{1} << (letter - 'A') : 0;
}

}  // namespace

RecordFilter::RecordFilter(const FlagRequest& request)
    : edit_(request.edit()), operation_(request.operation), flag_(request.flagBit()) {
  const MoreConditions& more = request.more;
  // The screen's condition: its level is a number of the screen's kind, met by the levels that
  // are that much or more.
  if (request.condition == 1) {
    if (std::isnan(request.minSecurity) || request.minSecurity > 65535) {
      none_ = true;
    } else if (request.minSecurity > 0) {
      minLevel_ = static_cast<unsigned>(std::ceil(request.minSecurity));
    }
  } else if (request.condition == 2) {
    bornBy_ = request.birthDateText;
    checkBornBy_ = true;
  } else if (request.condition == 3) {
    if (request.groupLetter.size() == 1 && GroupLetterBit(request.groupLetter[0]) != 0)
      groups_ = GroupLetterBit(request.groupLetter[0]);
    else
      groupText_ = request.groupLetter;
  } else if (request.condition != 0) {
    none_ = true;
  }
  // The command line's: all of them hold, the groups being one condition (any of them).
  if (more.minLevel) minLevel_ = std::max(minLevel_, *more.minLevel);
  if (more.maxLevel) maxLevel_ = std::min(maxLevel_, *more.maxLevel);
  if (!more.bornBy.empty()) {
    // On or before both dates is on or before the earlier.
    if (!checkBornBy_ || std::string_view(more.bornBy).compare(bornBy_) < 0) bornBy_ = more.bornBy;
    checkBornBy_ = true;
  }
  if (!more.bornAfter.empty()) {
    bornAfter_ = more.bornAfter;
    checkBornAfter_ = true;
  }
  for (const char letter : more.groups) groups_ |= GroupLetterBit(letter);
  has_ = more.has;
  lacks_ = more.lacks;
  if ((has_ & lacks_) != 0) none_ = true;
  needsExtension_ = checkBornBy_ || checkBornAfter_ || groups_ != 0 || !groupText_.empty();
  all_ = !none_ && !needsExtension_ && minLevel_ == 0 && maxLevel_ >= 65535 && has_ == 0 &&
         lacks_ == 0;
}

bool RecordFilter::QualifiesByExtension(UserExtRecordView ext) const {
  // A group text that is no letter qualifies a record whose group letters hold it, the groups
  // of the command line being the other way to qualify.
  if (groups_ != 0 || !groupText_.empty()) {
    const bool inGroups = (GroupBits(ext) & groups_) != 0;
    if (!inGroups &&
        (groupText_.empty() || MakeGroupLetters(ext).find(groupText_) == std::string::npos))
      return false;
  }
  if (checkBornBy_ || checkBornAfter_) {
    char text[kDateTextCapacity];
    const std::string_view date(text, WriteDateText(ext, text));
    // char_traits<char> compares as unsigned codes; a text that begins the other is the lesser.
    if (checkBornBy_ && date.compare(bornBy_) > 0) return false;
    if (checkBornAfter_ && date.compare(bornAfter_) <= 0) return false;
  }
  return true;
}

}  // namespace tagsmith
