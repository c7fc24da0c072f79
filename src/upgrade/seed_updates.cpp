/*
 * Stores rows that a repository needs from the start: a text type with its validator, the package
 * categories and the platform graph. The graph grows downwards: addPlatformRoots makes the
 * labelled nodes, and addEditions finds one of them by its label and hangs names below it, so the
 * roots have to exist first.
 */
#include <algorithm>
#include <span>

#include "libqmrepo/catalogue/categories.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/uci/types.h"
#include "upgrade/changes.h"

namespace {

// Only a duplicate is swallowed. Any other exception passes to the caller and can still end the
// step.
void storeUnlessPresent(auto record) {
  try {
    checkAndPush(record);
  } catch (const QMDuplicateKeyException&) {
    // What is there already stays as it is.
  }
}

// Returns the id of the stored node, which the caller passes as the parent of the nodes below it.
int addNode(Repo* repo, const std::string& name, int parent, QMPlatformLabel label) {
  QMPlatformGraph node(repo, name, parent, label);
  checkAndPush(node);
  return node.getID();
}

}  // namespace

Change addTextType() {
  const auto apply = [](const UpdateContext& context) {
    UCIValidator validator(context.repo, "FREE_TEXT", UCI_VALIDATOR_REGEX, ".*");
    // The validator is stored before the type that is built from it.
    checkAndPush(validator);
    checkAndPush(UCIType(context.repo, "UCI_TYPE_TEXT", validator));
  };
  return {[](const UpdateContext& context) { return UCIValidator(context.repo, "FREE_TEXT").isUpToDate(); }, apply};
}

Change addPackageCategories() {
  const auto apply = [](const UpdateContext& context) {
    failingAs("Unable to update package Categories: ", [&] {
      for (const char* type : {"Linux", "Windows"}) storeUnlessPresent(QMCategory(context.repo, "OS", type));
      for (const char* type : {"Audio", "Video", "Storage", "Network", "Other"}) {
        storeUnlessPresent(QMCategory(context.repo, "Drivers", type));
      }
    });
  };
  return {yieldsRow("SELECT id FROM package_categories WHERE name='OS' AND type='Linux'"), apply};
}

Change addPlatformRoots() {
  const auto apply = [](const UpdateContext& context) {
    const int top = addNode(context.repo, "top", 0, QM_PLATFORM_LABEL_TOP);
    const int linuxRoot = addNode(context.repo, "linux", top, QM_PLATFORM_LABEL_LINUX);
    addNode(context.repo, "windows", top, QM_PLATFORM_LABEL_WINDOWS);
    // The system that the family of hostimportinit names. No job can be queued for a system without a node.
    addNode(context.repo, "liveimport", linuxRoot, QM_PLATFORM_LABEL_NONE);
  };
  return {yieldsRow("SELECT id FROM platform_graph"), apply};
}

// With three names and markers = 2, the first two must be there, and a missing third goes
// unnoticed. markers must not exceed the number of names, and 0 would make the change count as
// applied at once.
Change addEditions(Editions editions) {
  const auto isApplied = [editions](const UpdateContext& context) {
    return std::ranges::all_of(std::span(editions.names).first(editions.markers), [&](const std::string& name) {
      return query({context.repo, "checkRow: "}, "SELECT id FROM platform_graph WHERE name = ?", name).any();
    });
  };
  // The check above already has its own copy, so the parameter may be moved from here, but not
  // earlier.
  const auto apply = [editions = std::move(editions)](const UpdateContext& context) {
    const int root = QMPlatformGraph(context.repo, editions.root).getID();
    failingAs(editions.failure, [&] {
      for (const auto& name : editions.names) {
        storeUnlessPresent(QMPlatformGraph(context.repo, name, root, QM_PLATFORM_LABEL_NONE));
      }
    });
  };
  return {isApplied, apply};
}
