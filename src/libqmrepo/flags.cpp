#include "libqmrepo/flags.h"

#include "common/text.h"
#include "libqmrepo/exceptions.h"

FlagCollection& FlagCollection::set(int flag) {
  flags_.set(checked("set", flag));
  return *this;
}

FlagCollection& FlagCollection::reset(int flag) {
  flags_.reset(checked("unset", flag));
  return *this;
}

bool FlagCollection::isSet(int flag) const { return flags_.test(checked("check", flag)); }

std::size_t FlagCollection::checked(const char* verb, int flag) const {
  if (flag < 0 || flag > flag_max_) {
    throw QMRangeException(text::cat("Cannot ", verb, " flag value ", flag, " - max allowed is ", flag_max_));
  }
  return flag;
}
