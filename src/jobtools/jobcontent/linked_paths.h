// Finding a stored file by a path that passes linked directories, as /bin/sh does where /bin is a link to usr/bin.
//
// The repository knows each file by its one real path, whereas the kernel follows links by itself. An image needs the
// file and every link on the way to it.
#pragma once

#include <string>
#include <vector>

class Repo;

struct StoredPath {
  std::string path;
  int dentry = -1;
};

/// The linked directories on the way and, last, the entry that the path names, each as findVersion chooses it. Empty if
/// the way leads nowhere or in a circle; `error` is set only if a lookup failed.
std::vector<StoredPath> findThroughLinks(Repo* repo, int base, std::string path, const std::string& architecture,
                                         std::string& error);

/// Whether the path leads to a stored entry that is no link, once a link at its end has been followed too.
bool leadsToEntry(Repo* repo, int base, std::string path, const std::string& architecture);
