/*
 * Plays transcripts about UCI listings, one over a family with a kernel, the others over a new
 * repository.
 */
#include "shell/support/transcript.h"
#include "support/family_builder.h"

TEST_F(ShellTest, UciTablesAreBuiltPrintedAndBound) {
  FamilyBuilder family(repo);
  family.kernel(family.package("kernel"));
  play("uci/building.txt");
}

TEST_F(ShellTest, UciListingsMayBeEmpty) { play("uci/empty.txt"); }

TEST_F(ShellTest, UciOptionsAreExplainedAndChecked) { play("uci/options.txt"); }
