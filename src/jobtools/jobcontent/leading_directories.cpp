#include "jobtools/jobcontent/leading_directories.h"

#include <algorithm>

#include "libqmcgen/path_names.h"

void LeadingDirectoryWalk::buildLeadingDirectories(const std::string& path, std::int64_t dentry) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return report(Step::NoSlash, path, {});
  if (slash == 0) return report(Step::DirectlyUnderRoot, path, {});

  const std::string parent = path.substr(0, slash);
  report(Step::Starting, parent, {});
  if (isDirectoryKnown(parent)) return report(Step::ParentKnown, parent, {});
  if (parent == "/") return;
  path_ = path;
  dentry_ = dentry;
  filesFamily_.reset();
  for (int end = parent.starts_with('/') ? 1 : 0; pathtok(parent.c_str(), &end);) visit(parent.substr(0, end));
}

void LeadingDirectoryWalk::visit(const std::string& directory) {
  if (isDirectoryKnown(directory)) return report(Step::AncestorKnown, directory, {});
  std::vector<QMFileInfo> rows;
  std::string error;
  if (findFilesByExactName(repo_, directory, lookupFamily_, rows, error) < 0)
    return report(Step::LookupFailed, directory, error);
  if (const QMFileInfo* row = choose(rows, recipeFamily_)) return place(directory, *row);
  if (tookFromFilesFamily(directory)) return;

  report(rows.empty() ? Step::NotStored : Step::NotInFamily, directory, {});
  if (!canMake()) return;
  std::optional<std::string> link;
  if (!storedLinkAbove(directory, link, error)) return report(Step::LookupFailed, directory, error);
  if (link) return report(Step::BelowLink, directory, *link);
  make(directory, dentry_ > 0 ? path_ : std::string());
}

bool LeadingDirectoryWalk::tookFromFilesFamily(const std::string& directory) {
  std::string error;
  if (!filesFamily_ && !readFilesFamily(error)) {
    report(Step::LookupFailed, directory, error);
    return true;
  }
  const std::optional<int> family = *filesFamily_;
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
  filesFamily_.emplace(file.empty() ? std::nullopt : std::optional(file.front().familyID));
  return true;
}

bool LeadingDirectoryWalk::storedLinkAbove(const std::string& directory, std::optional<std::string>& link,
                                           std::string& error) {
  for (auto slash = directory.rfind('/'); slash != std::string::npos && slash > 0 && !link;
       slash = directory.rfind('/', slash - 1)) {
    const std::string above = directory.substr(0, slash);
    std::vector<QMFileInfo> rows;
    if (findFilesByExactName(repo_, above, kAllFamilies, rows, error) < 0) return false;
    if (std::ranges::any_of(rows, [](const QMFileInfo& row) { return !row.symlinkName.empty(); })) link = above;
  }
  return true;
}
