#include "drivers/objects/dso_search.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "common/options/tool.h"
#include "drivers/objects/elf_tables.h"
#include "drivers/objects/object_readers.h"
#include "jobtools/jobcontent/stored_paths.h"
#include "libqmrepo/files/find_version.h"

using tool::trace;

namespace {

bool fo_abi_matches(const ObjectContext& context, const std::string& candidate, int dentry) {
  ObjectContext other(dentry, candidate, context.fo_repo);
  if (readObjectHeader(other) != SODEPS_OK) {
    trace(1, "ABI match fails, cannot get ", candidate, " (dentry ", dentry, ") object data.");
    return false;
  }
  if (other.fo_abi != context.fo_abi || other.fo_big_endian != context.fo_big_endian) {
    trace(1, "ABI match fails, obj type or endian mismatch ", candidate, " (dentry ", dentry, ") in object.");
    return false;
  }
  return true;
}

/// The stored entry of that path, as the needing object sees it.
std::optional<DsoIdentity> findStored(const ObjectContext& context, const std::string& path, const std::string& from) {
  std::string found;
  std::string reason;
  const int dentry = findVersion(context.fo_repo, context.fo_dentry, path, context.fo_arch_name, 1, found, reason);
  if (dentry < 1) {
    trace(2, "findVersion never found a valid dentry for ", path, " ");
    if (!reason.empty()) trace(2, "\t(reason '", reason, "')");
    return std::nullopt;
  }
  std::string symlink;
  const auto status = find_db_entry_given_dentry(dentry, path, context.fo_repo, symlink);
  if (status != SODEPS_OK && status != SODEPS_HAVE_SYMLINK) {
    trace(2, "find_db_entry_given_dentry returned ", +status, " for dentry id ", dentry);
    return std::nullopt;
  }
  return DsoIdentity{from, path, status == SODEPS_HAVE_SYMLINK, symlink, dentry, dentry};
}

std::optional<DsoIdentity> verify_dso_database(const ObjectContext& context, const std::string& candidate,
                                               const std::string& from) {
  trace(2, "Entering verify_dso_database fullpath=", candidate, " fname=", from, " arch_name=", context.fo_arch_name,
        ".");
  auto identity = findStored(context, candidate, from);
  if (!identity) return std::nullopt;
  if (!identity->isSymlink && !fo_abi_matches(context, candidate, identity->dentry)) {
    trace(2, "fo_abi_matches returned non-match for ", candidate, " (", identity->dentry, ").");
    return std::nullopt;
  }
  trace(2, "verify_dso_database", describe(*identity), "\n", describe(*identity));
  return identity;
}

/// Why a file cannot be a shared object; empty if it begins like one.
std::string objectionTo(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return text::cat("Unable to find dso ", path, " or it cannot be read");
  std::string magic(kElfMagic.size(), '\0');
  if (file.read(magic.data(), std::ssize(magic)).gcount() == 0) return "DSO file is too short or unreadable " + path;
  return magic == kElfMagic ? "" : "DSO file is not Elf " + path;
}

std::optional<DsoIdentity> verifyDsoFile(const ObjectContext& context, const std::string& candidate,
                                         const std::string& from) {
  struct stat status {};
  const bool isLink = lstat(candidate.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
  const int inode = static_cast<int>(status.st_ino);
  if (isLink) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(candidate, error);
    if (!error) return DsoIdentity{from, candidate, true, target, inode, inode};
    trace(1, tool::name, ": Unable read link ", candidate, " !");
  } else if (const std::string objection = objectionTo(candidate); !objection.empty()) {
    trace(1, tool::name, ": ", objection);
  } else if (fo_abi_matches(context, candidate, 0)) {
    return DsoIdentity{from, candidate, false, candidate, inode, inode};
  }
  return std::nullopt;
}

std::string newSymlinkPath(const std::string& current, const std::string& target) {
  const auto slash = current.rfind('/');
  const int rule = target.starts_with('/') ? 1 : slash == std::string::npos ? 2 : 3;
  std::string path = rule == 3 ? current.substr(0, slash + 1) + target : target;
  trace(2, "symlink new final path", rule, " : ", path, " from ", current, " and ", target);
  return path;
}

/// The topmost of a stored path's directories that is a link.
std::optional<DsoIdentity> findLinkedDirectory(const ObjectContext& context, const std::string& path,
                                               const std::string& from) {
  for (auto slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    auto directory = findStored(context, path.substr(0, slash), from);
    if (directory && directory->isSymlink) return directory;
  }
  return std::nullopt;
}

/// The links on the way to the object and the object itself; nothing if the way leads nowhere or in a circle.
std::vector<DsoIdentity> follow(const ObjectContext& context, std::string candidate, const std::string& from) {
  std::vector<DsoIdentity> chain;
  while (chain.size() <= kMostLinks) {
    // The repository knows each file by its one real path, whereas the kernel sees through ".." and links by itself.
    if (context.fo_repo && !candidate.empty()) candidate = canonicalize_path(candidate);
    auto step = verifyDso(context, candidate, from);
    if (!step && context.fo_repo) step = findLinkedDirectory(context, candidate, from);
    if (!step) {
      trace(1, "Incorrect ABI or not found for  ", from, " in ", candidate, ".\n", describe({from, candidate}));
      return {};
    }
    chain.push_back(*step);
    trace(1, step->isSymlink ? "Found  symlink " : "Found shared-object ", describe(*step));
    if (!step->isSymlink) return chain;
    candidate = newSymlinkPath(step->path, step->symlink) + candidate.substr(step->path.size());
  }
  trace(1, "Too many symbolic links on the way to ", candidate);
  return {};
}

}  // namespace

std::string describe(const DsoIdentity& identity) {
  return text::cat("identity from ", identity.from, "  of ", identity.path, "  symlink? ", identity.isSymlink,
                   "  symlink ", identity.symlink, "  dentry ", identity.dentry, "  inode ", identity.inode);
}

std::optional<DsoIdentity> verifyDso(const ObjectContext& context, const std::string& candidate,
                                     const std::string& from) {
  return context.fo_repo ? verify_dso_database(context, candidate, from) : verifyDsoFile(context, candidate, from);
}

bool identifyDso(ObjectContext& context, const std::string& candidate, const std::string& from) {
  const std::vector<DsoIdentity> chain = follow(context, candidate, from);
  for (const DsoIdentity& identity : chain) {
    context.fo_identified.push_back(identity);
    context.fo_dsos_duplicate_preventer.insert({context.fo_abi, identity.path});
  }
  return !chain.empty();
}
