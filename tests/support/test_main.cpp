// The main of a test program whose tests need no root (qm_test without AS_ROOT).
#include <gmock/gmock.h>

#include "support/process_state.h"

int main(int argc, char** argv) {
  leaveTheRunsProcessGroup();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
