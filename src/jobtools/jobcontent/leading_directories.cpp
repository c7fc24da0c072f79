/*
 * Makes sure that the directories above a file are dealt with before the file, from the top one
 * down to its parent. A directory not yet known is looked for in the recipe's family, then in the
 * file's own, and is made only if both lack it and no stored link lies above it. The derived class
 * chooses rows, places or makes directories and words the reports. Path, dentry and file's family
 * belong to one walk, whereas the answers on how families split paths are kept between walks.
 */
#include "jobtools/jobcontent/leading_directories.h"

#include <algorithm>
#include <string_view>

#include "common/text.h"
#include "libqmcgen/path_names.h"
#include "libqmrepo/catalogue/families.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/platforms/platforms.h"
#include "libqmrepo/record/loaded.h"

void LeadingDirectoryWalk::buildLeadingDirectories(const std::string& path, std::int64_t dentry) {
  path_ = path;
  dentry_ = dentry;
  // Must be cleared before separatorsOfPath(), which may already read the new file's family.
  filesFamily_.reset();
  std::string error;
  const char* separators = separatorsOfPath(error);
  if (!separators) return report(Step::LookupFailed, path, error);
  const auto last = path.find_last_of(separators);
  if (last == std::string::npos) return report(Step::NoSlash, path, {});
  if (last == 0) return report(Step::DirectlyUnderRoot, path, {});

  const std::string parent = path.substr(0, last);
  report(Step::Starting, parent, {});
  // A known parent ends the walk without a look at the directories above it.
  if (isDirectoryKnown(parent)) return report(Step::ParentKnown, parent, {});
  // A path such as "//x" gets here: its last separator is at 1, which leaves "/" as the parent.
  if (parent == "/") return;
  const bool absolute = std::string_view(separators).find(parent.front()) != std::string_view::npos;
  // Each pathtok() call moves the end past one more component, so for "/usr/lib/x" the visits are
  // to "/usr" and then "/usr/lib".
  for (int end = absolute ? 1 : 0; pathtok(parent.c_str(), &end, separators);) visit(parent.substr(0, end));
}

const char* LeadingDirectoryWalk::separatorsOfPath(std::string& error) {
  if (path_.find('\\') == std::string::npos) return kPosixSeparators;
  if (!filesFamily_ && !readFilesFamily(error)) return nullptr;
  // A path that is no file's is split as the recipe's family splits it.
  const int family = filesFamily_->value_or(recipeFamily_);
  auto known = splitsAtBackslash_.find(family);
  if (known == splitsAtBackslash_.end()) {
    try {
      const std::string os = loaded<QMFamily>(repo_, family).getOS();
      // Stored only if both loads succeed; after an exception the next path with a backslash asks
      // again.
      known = splitsAtBackslash_.emplace(family, loaded<QMPlatformGraph>(repo_, os).isWithin(QM_PLATFORM_LABEL_WINDOWS))
                  .first;
    } catch (const QMRepoException& failure) {
      error = failure.message();
      return nullptr;
    }
  }
  return known->second ? kWindowsSeparators : kPosixSeparators;
}

void LeadingDirectoryWalk::visit(const std::string& directory) {
  if (isDirectoryKnown(directory)) return report(Step::AncestorKnown, directory, {});
  std::vector<QMFileInfo> rows;
  std::string error;
  if (findFilesByExactName(repo_, directory, lookupFamily_, rows, error) < 0)
    return report(Step::LookupFailed, directory, error);
  if (const QMFileInfo* row = choose(rows, recipeFamily_)) return place(directory, *row);
  if (tookFromFilesFamily(directory)) return;

  // When all families are looked up, there may be rows although none stands for the recipe's
  // family, and the two cases are reported apart.
  const Step missing = rows.empty() ? Step::NotStored : Step::NotInFamily;
  if (!canMake()) return report(missing, directory, {});
  std::optional<std::string> link;
  // Asked only when the directory would really be made, as it costs a lookup for each level above.
  if (!storedLinkAbove(directory, link, error)) return report(Step::LookupFailed, directory, error);
  if (link) {
    report(missing, directory, {});
    return report(Step::BelowLink, directory, *link);
  }
  if (make(directory)) report(Step::Made, directory, madeMessage(directory));
}

std::string LeadingDirectoryWalk::madeMessage(const std::string& directory) const {
  const std::string families =
      dentry_ > 0 ? text::cat("in neither the recipe's family nor that of ", path_) : "not in the recipe's family";
  return text::cat("Directory ", directory, " is ", families,
                   ", so the build makes it, with mode 0755, owned by root.");
}

bool LeadingDirectoryWalk::tookFromFilesFamily(const std::string& directory) {
  std::string error;
  if (!filesFamily_ && !readFilesFamily(error)) {
    report(Step::LookupFailed, directory, error);
    return true;
  }
  const std::optional<int> family = *filesFamily_;
  // The recipe's own family has already been tried by visit().
  if (!family || *family == recipeFamily_) return false;
  std::vector<QMFileInfo> rows;
  if (findFilesByExactName(repo_, directory, *family, rows, error) < 0) {
    report(Step::LookupFailed, directory, error);
    return true;
  }
  const QMFileInfo* row = choose(rows, *family);
  if (!row) return false;
  report(Step::FromFilesFamily, directory, path_);
  place(directory, *row);
  return true;
}

bool LeadingDirectoryWalk::readFilesFamily(std::string& error) {
  std::vector<QMFileInfo> file;
  if (dentry_ > 0 && getQMFileInfoForFileID(repo_, static_cast<int>(dentry_), file, error) < 0) return false;
  // The outer optional says that the family was read, the inner one whether there is any. With a
  // dentry of 0 the inner one is empty, and the question is still settled for this walk.
  filesFamily_.emplace(file.empty() ? std::nullopt : std::optional(file.front().familyID));
  return true;
}

bool LeadingDirectoryWalk::storedLinkAbove(const std::string& directory, std::optional<std::string>& link,
                                           std::string& error) {
  // What a link leads astray is the mkdir of the machine that writes the image, which splits at "/" alone.
  for (auto slash = directory.rfind('/'); slash != std::string::npos && slash > 0 && !link;
       slash = directory.rfind('/', slash - 1)) {
    // For "/a/b/c" this is "/a/b" and then "/a". The loop stops before the root, which also keeps
    // slash - 1 from wrapping round.
    const std::string above = directory.substr(0, slash);
    std::vector<QMFileInfo> rows;
    if (findFilesByExactName(repo_, above, kAllFamilies, rows, error) < 0) return false;
    if (std::ranges::any_of(rows, [](const QMFileInfo& row) { return !row.symlinkName.empty(); })) link = above;
  }
  return true;
}
