/*
 * Loads the applications of one family and the entries of a shortcuts file, and pairs them by the
 * base name of the application's path and by its name. processShortCuts finishes all reading
 * before Reparenting stores anything, so a file that cannot be read stops the run before any
 * parent changes. Each parent name is looked up among the family's applications, checked against
 * the map of parents for loops, and only then stored.
 */
#include "import/ocparent/ocparent.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <unordered_map>
#include <vector>

#include "common/vocabulary/stackdefs.h"
#include "import/ocparent/shortcuts_file.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/applications/apps.h"
#include "toolkit/import_records.h"
#include "toolkit/repository_tool.h"

namespace {

constexpr int kNoParent = -1;

class Reparenting {
 public:
  Reparenting(Repo* repo, std::string appName, std::vector<QMAppInfo> apps)
      : repo_(repo), appName_(std::move(appName)), components_(std::move(apps)) {
    // The map must take in every application before the next line drops those of other types, so
    // that a chain of parents can be followed through them too.
    for (const QMAppInfo& app : components_) parents_[app.appId] = app.parent;
    std::erase_if(components_, [](const QMAppInfo& app) { return app.app_type != StackApplicationTypeOC; });
  }

  /// Whether every parent that was found could be stored.
  bool apply(const ComponentMap& entries) {
    for (QMAppInfo& component : components_) {
      // The comparison is exact, including case. Several entries can match one component, and they
      // apply in turn: with parents A and then B, the second finds A already set, reports that,
      // and B replaces it.
      const auto [first, last] = entries.equal_range(safe_basename(component.pathname));
      for (auto found = first; found != last; ++found) {
        const ComponentEntry& entry = found->second;
        if (entry.kind == ComponentEntry::Kind::OptionalComponent && entry.name == component.name &&
            !entry.parent.empty()) {
          reparent(component, entry.parent);
        }
      }
    }
    return allStored_;
  }

 private:
  /// Only a component without a parent settles for a name that differs in case.
  void reparent(QMAppInfo& component, const std::string& parentName) {
    auto parent = std::ranges::find(components_, parentName, &QMAppInfo::name);
    if (parent == components_.end() && component.parent == kNoParent) {
      parent = std::ranges::find_if(
          components_, [&](const QMAppInfo& app) { return text::equalsIgnoringCase(app.name, parentName); });
    }
    if (parent != components_.end()) {
      storeParent(component, parent->appId);
    } else if (component.parent == kNoParent) {
      // A component that already has a parent keeps it, without a message, when no name matches
      // exactly.
      complain(component, "has a parent that cannot be found in the repository.");
    }
  }

  // Climbs the parents until it meets the ancestor or an id that is no key of the map. With 3
  // under 2 and 2 under 1, liesWithin(3, 1) is true, and an application lies within itself. The
  // climb relies on the map being free of loops, which is why storeParent asks before each change.
  bool liesWithin(int appID, int ancestorID) const {
    while (appID != ancestorID && parents_.contains(appID)) appID = parents_.at(appID);
    return appID == ancestorID;
  }

  void storeParent(QMAppInfo& component, int parentID) {
    // No listing shows an application whose parents lead to no root, so nothing could undo a loop.
    if (liesWithin(parentID, component.appId)) return complain(component, "would become its own ancestor.");
    if (component.parent != kNoParent) complain(component, "already has a parent.");
    // The map changes together with the component, so that later checks see the new link: once 2
    // is under 1, a request to put 1 under 2 is refused.
    parents_[component.appId] = component.parent = parentID;
    if (std::string errmsg; setAppInfo(repo_, kImportUser, component, errmsg) < 0) {
      std::cerr << appName_ << ": Failed to reparent application '" << component.name << "' (Reason: " << errmsg
                << ").\n";
      allStored_ = false;
    }
  }

  void complain(const QMAppInfo& component, const char* what) const {
    std::cerr << appName_ << ": Error: Application '" << component.name << "' " << what << '\n';
  }

  Repo* repo_;
  std::string appName_;
  // apply and storeParent hold references into this vector, so nothing may be added or removed
  // while they run.
  std::vector<QMAppInfo> components_;
  /// Of all applications, by id.
  std::unordered_map<int, int> parents_;
  // Cleared by a failed setAppInfo alone. A parent that is not found or would close a loop is
  // reported, but does not change the exit status.
  bool allStored_ = true;
};

}  // namespace

int processShortCuts(int argc, char** argv) {
  OptionData options;
  std::string inputFile;
  const OptionRow input{
      "input-file",       "I", "Input file path name", "Input file path name", option::reportedFile(inputFile),
      OptionUse::Required};
  options.parseCommandLine(argc, argv, {options.familyOptions(), {options.dbOption(), input, options.verboseOption()}});

  const auto repo = openRepository(options);
  std::vector<QMAppInfo> apps;
  std::string errmsg;
  if (getAppsForFamily(repo.get(), resolveFamilyID(repo.get(), options), apps, errmsg) < 0) return EXIT_FAILURE;
  ComponentMap entries;
  // Only an unreadable file gives a negative result. Parser errors and BadConversion pass through
  // to the caller.
  if (readShortcutsFile(inputFile, entries, options.verbose) < 0) return EXIT_FAILURE;
  return Reparenting(repo.get(), options.appName, std::move(apps)).apply(entries) ? EXIT_SUCCESS : EXIT_FAILURE;
}
