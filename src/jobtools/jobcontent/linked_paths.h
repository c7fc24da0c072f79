// Finding a stored file by a path that passes linked directories, as /bin/sh does where /bin is a link to usr/bin.
//
// The repository knows each file by its one real path, whereas the kernel follows links by itself. An image needs the
// file and every link on the way to it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class Repo;

struct StoredPath {
  std::string path;
  int dentry = -1;
};

/// The answers of the lookups so far, for a program that reads one snapshot of the repository (ReadSnapshot) and looks
/// for one architecture, which the keys therefore leave out. The paths in a large object share a few directories, which
/// were otherwise looked up again for each path.
struct LookupMemo {
  struct Entry {
    std::string path;
    std::string target;
  };
  /// By base and path, what findVersion chose.
  std::map<std::pair<int, std::string>, StoredPath> versions;
  /// By dentry, its path and the target if it is a link.
  std::map<int, Entry> entries;
};

/// The linked directories on the way and, last, the entry that the path names, each as findVersion chooses it. Empty if
/// the way leads nowhere or in a circle; `error` is set only if a lookup failed.
std::vector<StoredPath> findThroughLinks(Repo* repo, int base, std::string path, const std::string& architecture,
                                         std::string& error, LookupMemo* memo = nullptr);

/// Whether the path leads to a stored entry that is no link, once a link at its end has been followed too.
bool leadsToEntry(Repo* repo, int base, std::string path, const std::string& architecture);
