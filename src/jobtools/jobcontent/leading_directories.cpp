#include "jobtools/jobcontent/leading_directories.h"

#include "libqmcgen/path_names.h"

void LeadingDirectoryWalk::buildLeadingDirectories(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return report(Step::NoSlash, path, {});
  if (slash == 0) return report(Step::DirectlyUnderRoot, path, {});

  const std::string parent = path.substr(0, slash);
  report(Step::Starting, parent, {});
  if (isDirectoryKnown(parent)) return report(Step::ParentKnown, parent, {});
  if (parent == "/") return;
  for (int end = parent.starts_with('/') ? 1 : 0; pathtok(parent.c_str(), &end);) visit(parent.substr(0, end));
}

void LeadingDirectoryWalk::visit(const std::string& directory) {
  if (isDirectoryKnown(directory)) return report(Step::AncestorKnown, directory, {});
  std::vector<QMFileInfo> rows;
  std::string error;
  if (findFilesByExactName(repo_, directory, familyId_, rows, error) < 0)
    return report(Step::LookupFailed, directory, error);
  if (rows.empty()) return report(Step::NotStored, directory, {});
  place(directory, rows);
}
