// The flags of one kind of record, which fixes the highest flag number.
#pragma once

#include <vector>

#include "libqmrepo/flags.h"

template <int kHighestFlag>
class FlagSet : public FlagCollection {
 public:
  FlagSet() : FlagCollection(kHighestFlag) {}
  /// From the stored bit word.
  explicit FlagSet(unsigned long bits) : FlagSet() { from_ulong(bits); }
  /// From flag numbers.
  explicit FlagSet(const std::vector<int>& flags) : FlagSet() {
    for (const int flag : flags) set(flag);
  }

  FlagSet& set(int flag) {
    FlagCollection::set(flag);
    return *this;
  }

  FlagSet& reset(int flag) {
    FlagCollection::reset(flag);
    return *this;
  }
};
