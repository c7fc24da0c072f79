// Which of a path's dentries to use, when several packages of a family ship it.
//
// The package of the file that needs the path wins; then the preferred architecture; then the build time, by the
// rule that the environment variable QMFNDVRSN names: "newest", "oldest", or "dizedared1" (the default: the latest
// build that is not newer than the needing file's own).
#pragma once

#include <string>

class Repo;

/// The best dentry of `libname` (a LIKE pattern unless `exact`) for the file `app_dentry`, with its path in `path_out`.
/// Returns -1 if there is none or on failure (only then with `errmsg`), and 0 if the name is empty or too long.
int findVersion(Repo* repository, int app_dentry, const std::string& libname, const std::string& prefarch, int exact,
                std::string& path_out, std::string& errmsg);
