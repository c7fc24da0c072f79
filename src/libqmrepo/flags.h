// The numbered flags behind a record's column "flags". Each kind of record derives a set with its highest number.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

class FlagCollection {
 public:
  explicit FlagCollection(int highestFlag) : flag_max_(highestFlag) {}
  FlagCollection(int highestFlag, int flag) : FlagCollection(highestFlag) { set(flag); }
  FlagCollection(const std::vector<int>& flags, int highestFlag) : FlagCollection(highestFlag) {
    for (const int flag : flags) set(flag);
  }

  /// These three throw QMRangeException for a number below 0 or above the highest.
  FlagCollection& set(int flag);
  FlagCollection& reset(int flag);
  bool isSet(int flag) const;

  unsigned long to_ulong() const { return flags_.to_ulong(); }
  /// Takes all 32 bits, so that flags which only a newer program knows survive a round trip.
  void from_ulong(unsigned long bits) { flags_ = bits; }

  bool operator==(const FlagCollection& other) const { return flags_ == other.flags_; }

 private:
  std::size_t checked(const char* verb, int flag) const;

  int flag_max_;
  std::bitset<32> flags_;
};
