// For tests of the service that need machines.
#pragma once

#include <string>

#include "common/text.h"
#include "support/service.h"

class MachineServiceTest : public ServiceTest {
 protected:
  static constexpr int kActive = 1;
  static constexpr int kDeleted = 3;
  static constexpr int kDiscovered = 1;

  /// Returns the id that the service answers.
  int newMachine(const char* name, const char* mac, const char* identity = kAdmin) {
    qmt__newMachineResponse created{};
    EXPECT_EQ(answer(service.newMachine(identity, name, kDiscovered, "x86_64", "Xeon", 0, mac, "", "", "", created)),
              kOk);
    return created.id;
  }

  /// Sets the digit of all who are neither the record's owner nor in its group.
  void allowOthers(std::string_view table, int id, int digit) const {
    sql(text::cat("UPDATE ", table, " SET other_perm = ", digit, " WHERE id = ", id));
  }
};
