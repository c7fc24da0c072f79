// Named subsets of a family's file tree, listed with what it takes to recreate each entry in a tree of links.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class Repo;

struct QMLinkEntry {
  std::string pathName;
  std::string symlinkName;
  mode_t mode = 0;
  std::int64_t createDate = 0;  ///< in milliseconds
  uid_t uid = 0;
  gid_t gid = 0;
  bool isDirectory = false;
};

enum QMLinkEntryFilterType : int {
  QM_LINK_FILTER_RUNTIME,
  QM_LINK_FILTER_SOLIBS,
  QM_LINK_FILTER_BINARIES,
  QM_LINK_FILTER_DAEMONS,
  QM_LINK_FILTER_PYTHON,
  QM_LINK_FILTER_PERL,
  QM_LINK_FILTER_JAVA,
  QM_LINK_FILTER_X11,
  QM_LINK_FILTER_DEVELOPMENT,
  QM_LINK_FILTER_LOCAL,
  QM_LINK_FILTER_VAR,
  QM_LINK_FILTER_ETC,       ///< without the start-up scripts and SELinux
  QM_LINK_FILTER_ETC_PLUS,  ///< with them
  QM_LINK_FILTER_SHARE,
  QM_LINK_FILTER_PAM,
  QM_LINK_FILTER_OPT,
  QM_LINK_FILTER_ALL,
};

/// Appends the subset in path order. Returns 0 or -1.
int findLinkEntriesForFamily(Repo* repository, int familyID, QMLinkEntryFilterType filterType,
                             std::vector<QMLinkEntry>& links, std::string& errmsg);
