// One object image under examination, stored in the repository or lying on the file system, and access to its bytes.
//
// The engine reports failures by status, writes its messages through common/options/tool.h and throws nothing.
#pragma once

#include <compare>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/byte_view.h"
#include "common/files.h"
#include "drivers/objects/object_formats.h"

class Repo;

/// The headers of every format must lie within this many bytes, and a shorter object is not examined.
inline constexpr std::uint64_t kLeadingBytes = 1000;

/// A range of the image that is held in memory.
struct sodeps_mem_loaded_area {
  std::uint64_t offs;
  std::string bytes;
};

/// How one needed object, or a link on the way to it, was found.
struct DsoIdentity {
  static constexpr int kUnresolved = -1;

  /// The object that needs it.
  std::string from;
  /// For an unresolved need, the name as the needing object writes it.
  std::string path;
  bool isSymlink = false;
  std::string symlink = {};
  /// On the file system, both are the inode number.
  int dentry = kUnresolved;
  int inode = kUnresolved;
};

struct AbiName {
  ObjectAbi abi;
  std::string name;

  // NOLINTNEXTLINE(modernize-use-nullptr): the 0 is in the comparison that the compiler writes.
  auto operator<=>(const AbiName&) const = default;
};

struct ObjectContext {
  /// Without a repository, which the context never owns, the path is one of the file system.
  ObjectContext(int dentry, std::string path, Repo* repo);
  /// Another object, to be examined with the parent's settings.
  ObjectContext(const ObjectContext& parent, std::string path, int dentry);

  int fo_dentry;
  std::string fo_path;
  Repo* fo_repo;
  std::string fo_config_path;
  std::string fo_base;
  std::string fo_arch_name;

  FileDescriptor fo_fd;
  /// A deque, because views point into the areas.
  std::deque<sodeps_mem_loaded_area> fo_loaded_areas;
  /// The object was stored compressed, and its one area holds it expanded: no range is read from the store.
  bool fo_expanded = false;

  ObjectAbi fo_abi = kAbiUnknown;
  ObjectKind fo_kind = ObjectKind::Other;
  bool fo_big_endian = false;
  std::map<std::string, SymbolInfo> fo_symbols;
  /// The loader that a program names, if any.
  std::string fo_interpreter;

  /// The configured directories, then those of DT_RPATH entries: of the root object and of this one.
  std::vector<std::string> fo_dso_dirs;
  /// Those of this object's DT_RUNPATH entries, which serve its own needs only, as they do for the loader. A context
  /// made from this one starts without them.
  std::vector<std::string> fo_runpath_dirs;
  std::vector<DsoIdentity> fo_identified;
  std::set<AbiName> fo_dsos_duplicate_preventer;
};

/// Gives a view in the object's byte order, which is valid as long as the context keeps its areas.
SodepsStatus readObjectRange(ObjectContext& context, std::uint64_t offset, std::uint64_t size, ByteView& range);

/// Puts the object, which is stored compressed, in memory expanded, as the only area that later reads see.
SodepsStatus expandObject(ObjectContext& context);

/// Checks that the dentry has the expected path. For a link it gives the target and `SODEPS_HAVE_SYMLINK`.
SodepsStatus find_db_entry_given_dentry(int dentry, const std::string& expectedPath, Repo* repo, std::string& symlink);

SodepsStatus openSodepsDatabase(const std::string& path, std::unique_ptr<Repo>& repo);
