// Path names as texts, split and joined without a look at any file system.
#pragma once

#include <cstddef>
#include <string>

/// How many symbolic links one lookup follows before it assumes a circle; the kernel's own bound, past which it gives
/// up with ELOOP.
inline constexpr std::size_t kMostLinks = 40;

/// POSIX basename and dirname, which leave their argument alone.
std::string safe_basename(const std::string& path);
std::string safe_dirname(const std::string& path);

/// Joins a prefix and a name, absorbing one separator on each side. Without a prefix the name stands alone.
std::string joinPath(std::string prefix, const std::string& filename, char sep = '/');

/// joinPath into a buffer that the caller frees. The prefix may be null.
char* make_simple_canonical_path(const char* prefix, const char* filename, char sep);

/// The characters at which a system splits a path. In a POSIX path a backslash is a character of a name like any other;
/// Windows splits at either.
inline constexpr char kPosixSeparators[] = "/";
inline constexpr char kWindowsSeparators[] = "/\\";

/// Moves `*idx` past the next component, at any run of the separators, and returns 1; 0 at the end of the path.
/// Start at 1 for an absolute path: the first `*idx` characters are then each leading directory in turn.
int pathtok(const char* path, int* idx, const char* separators);
