#include "flags/record_filter.h"

#include <string_view>

namespace tagsmith {

RecordFilter::RecordFilter(const FlagRequest& request)
    : operation_(request.operation),
      flag_(request.flagBit()),
      minSecurity_(request.minSecurity),
      birthDateText_(request.birthDateText),
      groupLetter_(request.groupLetter) {
  if (request.condition == 0) {
    kind_ = Kind::kAll;
  } else if (request.condition == 1) {
    kind_ = Kind::kSecurity;
  } else if (request.condition == 2) {
    kind_ = Kind::kBirthDate;
  } else if (request.condition == 3) {
    kind_ = Kind::kGroup;
    if (request.groupLetter.size() == 1) group_ = GroupBit(request.groupLetter[0]);
  }
}

bool RecordFilter::BornOnOrBefore(UserExtRecordView ext) const {
  char text[kDateTextCapacity];
  const size_t length = WriteDateText(ext, text);
  // char_traits<char> compares as unsigned codes; a text that begins the other is the lesser.
  return std::string_view(text, length).compare(birthDateText_) <= 0;
}

bool RecordFilter::InGroupText(UserExtRecordView ext) const {
  return MakeGroupLetters(ext).find(groupLetter_) != std::string::npos;
}

}  // namespace tagsmith
