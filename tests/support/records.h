// The steps of a record's life as single expressions. Each works on a copy.
#pragma once

#include <string>

#include "support/repository.h"

template <class Record>
Record checkedAndPushed(Record record) {
  record.checkInvariants();
  record.pushToDatabase();
  return record;
}

template <class Exception = QMRepoException>
std::string checkFailure(auto record) {
  return thrownBy<Exception>([&] { record.checkInvariants(); });
}

template <class Exception = QMRepoException>
std::string loadFailure(auto record) {
  return thrownBy<Exception>([&] { record.getFromDatabase(); });
}
