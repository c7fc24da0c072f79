#include "common/paths.h"

#include <gtest/gtest.h>

#include "support/programs.h"

TEST(Paths, APrivateRootMovesEveryPathAndTheQueue) {
  const ScopedVariable none("QMROOT", "");
  EXPECT_EQ(paths::repository(), "/opt/Dizedared/var/Repository.db");
  const key_t fixedKey = paths::jobQueueKey();
  EXPECT_EQ(fixedKey, static_cast<key_t>(0xED73D43B));

  const ScopedVariable root("QMROOT", "/tmp/one/");
  EXPECT_EQ(paths::configuration(), "/tmp/one/opt/Dizedared/etc/conf");
  EXPECT_EQ(paths::boot("pxelinux.cfg"), "/tmp/one/QMboot/pxelinux.cfg");
  EXPECT_NE(paths::jobQueueKey(), fixedKey);
}
