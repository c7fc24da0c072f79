// The flags of one kind of record, which fixes the highest flag number.
#pragma once

#include <vector>

#include "libqmrepo/flags.h"

template <int kHighestFlag>
class FlagSet : public FlagCollection {
 public:
  FlagSet() : FlagCollection(kHighestFlag) {}
  /// Both take flag numbers. A stored bit word goes through from_ulong.
  explicit FlagSet(int flag) : FlagCollection(kHighestFlag, flag) {}
  explicit FlagSet(const std::vector<int>& flags) : FlagCollection(flags, kHighestFlag) {}

  FlagSet& set(int flag) {
    FlagCollection::set(flag);
    return *this;
  }

  FlagSet& reset(int flag) {
    FlagCollection::reset(flag);
    return *this;
  }
};
