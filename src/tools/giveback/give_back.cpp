#include "tools/giveback/give_back.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/files.h"
#include "common/held_signals.h"
#include "common/installation_user.h"
#include "common/options/tool.h"
#include "common/text.h"

namespace {

constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
/// The deepest that a walk goes below where it starts: as deep as a path of one letter a folder can still name, which
/// every program that works by paths needs. A walk holds a descriptor, and a path as long as the tree is deep, for each
/// level, and the owner may make a tree deeper than any memory: a folder below that is named and not entered.
constexpr std::size_t kDeepest = PATH_MAX / 2;

/// Below the installation's folder, where the jobs' folders are, and the image in each.
constexpr std::string_view kJobs = "/var/jobs/";
constexpr std::string_view kImage = "/root/";

// A path in the walk is a string, only ever said: a std::filesystem::path keeps a copy of each of its names, so that
// one for each level of a deep tree would take memory as the square of its depth.

/// The mount that a walk stays on: by its id, which tells a bind mount of the same file system apart, where the kernel
/// gives one, and by the device in any case.
struct Mount {
  dev_t device = 0;
  std::optional<std::uint64_t> id;

  explicit Mount(const struct statx& top) : device(makedev(top.stx_dev_major, top.stx_dev_minor)) {
    if ((top.stx_mask & STATX_MNT_ID) != 0) id = top.stx_mnt_id;
  }
  bool holds(const struct statx& found) const {
    if (makedev(found.stx_dev_major, found.stx_dev_minor) != device) return false;
    return !id || (found.stx_mask & STATX_MNT_ID) == 0 || found.stx_mnt_id == *id;
  }
};

/// A path as the line shows it: a control character in a name would break the line.
std::string printable(const std::string& path) {
  std::string said = path;
  for (char& c : said) {
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
  }
  return said;
}

/// The names in a folder, read whole before any is looked at, so that a walk holds one descriptor for each level, and
/// in their order, so that the line names what stays in the same order on every file system.
std::vector<std::string> namesIn(const FileDescriptor& folder, const std::string& path) {
  FileDescriptor listed(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) throwSystemError("cannot read " + path);
  const std::unique_ptr<DIR, int (*)(DIR*)> entries(::fdopendir(listed.get()), ::closedir);
  if (!entries) throwSystemError("cannot read " + path);
  listed.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(entries.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  if (errno != 0) throwSystemError("cannot read " + path);
  std::ranges::sort(names);
  return names;
}

/// The image of a job below the installation's folder, where the path lies in one: what root's build made there the
/// job's next build makes again. Nothing for a path in no image.
std::optional<std::string_view> imageHolding(std::string_view path, std::string_view installation) {
  if (!path.starts_with(installation) || !path.substr(installation.size()).starts_with(kJobs)) return std::nullopt;
  const std::size_t job = installation.size() + kJobs.size();
  const std::size_t end = path.find('/', job);
  if (end == job || end == std::string_view::npos) return std::nullopt;
  if (!std::ranges::all_of(path.substr(job, end - job), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (!path.substr(end).starts_with(kImage)) return std::nullopt;
  return path.substr(0, end + kImage.size() - 1);
}

/// Why a file that the kernel keeps from every change, its owner's too, stays root's, and what lets it be given.
std::optional<std::string> unchangeable(const struct statx& found) {
  const bool immutable = (found.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
  const bool appendOnly = (found.stx_attributes & STATX_ATTR_APPEND) != 0;
  if (!immutable && !appendOnly) return std::nullopt;
  const std::string_view kind = S_ISDIR(found.stx_mode) ? "folder" : "file";
  if (immutable && appendOnly) return text::cat("an immutable and append-only ", kind, ": chattr -i -a it");
  if (immutable) return text::cat("an immutable ", kind, ": chattr -i it");
  return text::cat("an append-only ", kind, ": chattr -a it");
}

/// The device that a character or block device opens.
dev_t deviceOf(const struct statx& found) { return makedev(found.stx_rdev_major, found.stx_rdev_minor); }

/// What stands there, in the words of the line: "a whiteout" for the character device 0:0.
std::string kindOf(const struct statx& found) { return std::string(kindOfFile(found.stx_mode, deviceOf(found))); }

/// A character or block device; not a whiteout, the character device 0:0, which opens nothing and which any user may
/// make.
bool opensADevice(const struct statx& found) {
  if (S_ISBLK(found.stx_mode)) return true;
  return S_ISCHR(found.stx_mode) && deviceOf(found) != makedev(0, 0);
}

/// Whether the entry is the one that was looked at: a name may stand for another file by now.
bool sameFile(const struct statx& one, const struct statx& other) {
  return one.stx_ino == other.stx_ino && one.stx_dev_major == other.stx_dev_major &&
         one.stx_dev_minor == other.stx_dev_minor;
}

/// What root left below one folder, what of it stays root's, and what it took out of jobs' images.
class GiveBack {
 public:
  /// The installation's folder tells where the jobs' images are. A signal of those held that comes stops the walk at
  /// the next entry, so that what was given until then is said before the signal ends the program.
  GiveBack(uid_t uid, gid_t gid, std::string installation, const HeldSignals& held)
      : uid_(uid), gid_(gid), installation_(std::move(installation)), held_(held) {}

  /// The folder and all below it that lies on its mount. Each folder is given once all below it is, so that one of
  /// root's stays closed to the user while its entries are looked at and changed by name.
  void from(const FileDescriptor& top, const std::string& path) {
    const struct statx found = lookAt(top, path);
    const Mount mount(found);
    walk(top, path, mount, 0);
    give(top, path, found);
  }

  /// The folder below the one that holds it, walked as from() where it lies on the same mount or is the user's own, as
  /// a disk of theirs would be; one of root's mounted there is not entered, since it may be the machine's, bound there.
  void from(const FileDescriptor& holder, const FileDescriptor& top, const std::string& path) {
    const struct statx found = lookAt(top, path);
    if (!Mount(lookAt(holder, std::filesystem::path(path).parent_path().native())).holds(found) &&
        found.stx_uid != uid_)
      return notEntered(path);
    from(top, path);
  }

  std::size_t given() const { return given_; }
  const std::vector<std::string>& kept() const { return kept_; }
  /// The names of devices with other links that were removed.
  const std::vector<std::string>& unlinked() const { return unlinked_; }
  /// Each image that root's devices were removed from, with how many.
  std::vector<std::string> cleared() const {
    std::vector<std::string> said;
    for (const auto& [image, devices] : cleared_)
      said.push_back(text::cat(printable(image), " (", devices, devices == 1 ? " device)" : " devices)"));
    return said;
  }

 private:
  void walk(const FileDescriptor& folder, const std::string& path, const Mount& mount, std::size_t depth) {
    for (const std::string& name : namesIn(folder, path)) {
      if (held_.anyCame()) throw std::runtime_error("stopped by a signal");
      entry(folder, path + '/' + name, name.c_str(), mount, depth);
    }
  }

  /// Each entry is looked at by its name first, opened only where it may be given, and given only as it is seen
  /// through what was opened: the owner may have put something else there meanwhile, which is then taken as it is.
  void entry(const FileDescriptor& folder, const std::string& path, const char* name, const Mount& mount,
             std::size_t depth) {
    struct statx found {};
    if (!lookAt(folder, name, found)) {
      if (errno == ENOENT) return;
      throwSystemError("cannot look at " + path);
    }
    if (S_ISLNK(found.stx_mode)) return;
    // What is mounted there is not opened at all: it may not answer.
    if (!mount.holds(found)) return notEntered(path);
    if (S_ISDIR(found.stx_mode)) {
      FileDescriptor below = opened(folder, path, name, kFolder);
      if (!below) return;
      found = lookAt(below, path);
      if (!S_ISDIR(found.stx_mode)) return;
      if (!mount.holds(found)) return notEntered(path);
      if (depth == kDeepest) {
        kept_.push_back(text::cat(printable(path), " (not entered: deeper than ", kDeepest, " folders)"));
      } else {
        walk(below, path, mount, depth + 1);
      }
      return give(below, path, found);
    }
    if (opensADevice(found)) return device(folder, path, name, mount, found);
    if (found.stx_uid != 0) return;
    if (!S_ISREG(found.stx_mode)) return keep(path, found, kindOf(found));
    if (found.stx_nlink != 1) return keep(path, found, text::cat("a file with ", found.stx_nlink, " links"));
    // An O_PATH descriptor opens nothing of the file's own, yet names the very file that is then changed.
    const FileDescriptor file = opened(folder, path, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (!file) return;
    found = lookAt(file, path);
    if (!S_ISREG(found.stx_mode) || !mount.holds(found) || found.stx_nlink != 1) return;
    give(file, path, found);
  }

  /// A device opens the machine's device to whoever may open the node, and giving it would open it to the user. Only
  /// root makes one, so that every device here is what root made, also where it gave the node to the owner that a
  /// job's entry names, the user or a third. One in a job's image is removed, since the job's next build makes it
  /// again. So is the name of one that has other links, and those stay as they are: another link may lie outside the
  /// installation, and a change of the device's owner or mode would change what that opens too. Any other stays, named,
  /// and is made root's and open to root alone: the folders on the way to it, closed to the user until now, become the
  /// user's, and the user may have moved an image's folder out of the jobs' place.
  void device(const FileDescriptor& folder, const std::string& path, const char* name, const Mount& mount,
              const struct statx& found) {
    if (const std::optional<std::string_view> image = imageHolding(path, installation_)) {
      const Removal removal = removed(folder, path, name, found);
      if (removal == Removal::Removed) return removedFrom(*image);
      if (removal == Removal::Changed) return;
    }
    const std::string kind = kindOf(found);
    if (found.stx_nlink != 1) {
      const Removal removal = removed(folder, path, name, found);
      if (removal == Removal::Changed) return;
      if (removal == Removal::Removed) {
        return unlinked_.push_back(text::cat(printable(path), " (", kind, " with ", found.stx_nlink, " links)"));
      }
      return kept_.push_back(text::cat(printable(path), " (", kind, " with ", found.stx_nlink,
                                       " links, in a folder that the kernel keeps from every change: chattr -i -a the "
                                       "folder and rm it)"));
    }
    const std::optional<uid_t> owner = closedToRoot(folder, path, name, mount);
    if (!owner) return;
    if (*owner == 0) return kept_.push_back(text::cat(printable(path), " (", kind, ", open to root alone: rm it)"));
    kept_.push_back(text::cat(printable(path), " (", kind, " that was ", installation::named(*owner, 0).said(),
                              "'s, now root's and open to root alone: rm it)"));
  }

  /// Whether a device's name was removed; Changed where it stands for another thing by now, or for nothing, and
  /// Refused where its folder is one that the kernel keeps from every change, its owner's too, and the name with it.
  enum class Removal { Removed, Changed, Refused };

  /// The name is removed only where it still stands for the device that was looked at. Its folder is root's while its
  /// entries are looked at, unless it is the user's, who may change it anyway.
  static Removal removed(const FileDescriptor& folder, const std::string& path, const char* name,
                         const struct statx& found) {
    struct statx now {};
    if (!lookAt(folder, name, now)) {
      if (errno == ENOENT) return Removal::Changed;
      throwSystemError("cannot look at " + path);
    }
    if (!sameFile(now, found) || !opensADevice(now)) return Removal::Changed;
    if (::unlinkat(folder.get(), name, 0) == 0) return Removal::Removed;
    if (errno == ENOENT) return Removal::Changed;
    if (errno == EPERM) return Removal::Refused;
    throwSystemError("cannot remove " + path);
  }

  void removedFrom(std::string_view image) {
    if (cleared_.empty() || cleared_.back().first != image) cleared_.emplace_back(image, 0);
    ++cleared_.back().second;
  }

  /// Makes the device with one link root's and open to root alone, and tells whose it was; nothing where the name
  /// stands for another thing by now. It is changed through a descriptor that opens nothing of the device's own, since
  /// the user may put a link in its place, and its mode by the way that /proc gives to what that names: the kernel
  /// changes no mode through the descriptor itself.
  static std::optional<uid_t> closedToRoot(const FileDescriptor& folder, const std::string& path, const char* name,
                                           const Mount& mount) {
    const FileDescriptor node = opened(folder, path, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (!node) return std::nullopt;
    const struct statx found = lookAt(node, path);
    if (!opensADevice(found) || found.stx_nlink != 1 || !mount.holds(found)) return std::nullopt;
    if (found.stx_uid != 0 && ::fchownat(node.get(), "", 0, 0, AT_EMPTY_PATH) != 0) {
      throwSystemError("cannot take back " + path);
    }
    const std::string named = text::cat("/proc/self/fd/", node.get());
    if ((found.stx_mode & (S_IRWXG | S_IRWXO)) != 0 &&
        ::fchmodat(AT_FDCWD, named.c_str(), found.stx_mode & S_IRWXU, 0) != 0) {
      throwSystemError("cannot close " + path + " to all but root");
    }
    return found.stx_uid;
  }

  /// Nothing where the name no longer stands for what it was (gone, or a link or a file put in a folder's place).
  static FileDescriptor opened(const FileDescriptor& folder, const std::string& path, const char* name, int flags) {
    FileDescriptor file(::openat(folder.get(), name, flags));
    if (!file && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
      throwSystemError("cannot open " + path);
    }
    return file;
  }

  void give(const FileDescriptor& opened, const std::string& path, const struct statx& found) {
    if (found.stx_uid != 0) return;
    if (const std::optional<std::string> why = unchangeable(found)) return keep(path, found, *why);
    if (::fchownat(opened.get(), "", uid_, gid_, AT_EMPTY_PATH) != 0) {
      throwSystemError("cannot give " + path + " to its user");
    }
    ++given_;
  }

  void keep(const std::string& path, const struct statx& found, const std::string& why) {
    if (found.stx_uid == 0) kept_.push_back(text::cat(printable(path), " (", why, ')'));
  }

  /// A mount is named whoever owns the folder at its top: what root left on it is never looked at, and a disk mounted
  /// at var, the user's, would otherwise keep root's files there without a word.
  void notEntered(const std::string& path) { kept_.push_back(printable(path) + " (on another mount)"); }

  uid_t uid_;
  gid_t gid_;
  std::string installation_;
  const HeldSignals& held_;
  std::size_t given_ = 0;
  std::vector<std::string> kept_;
  std::vector<std::pair<std::string, std::size_t>> cleared_;
  std::vector<std::string> unlinked_;
};

/// QMboot below the root, where it is a folder; a link there is the user's, and is not followed.
FileDescriptor bootBelow(const installation::Folder& root) {
  FileDescriptor boot(::openat(root.opened.get(), "QMboot", kFolder));
  if (!boot && errno != ENOENT && errno != ELOOP && errno != ENOTDIR) {
    throwSystemError("cannot open " + (root.path / "QMboot").native());
  }
  return boot;
}

/// The walk holds a descriptor for each level of the tree, and goes deeper than the descriptors that a program is given
/// at first (1024 on most machines): it takes as many as the machine lets it. Where even those are too few, the walk
/// says so at the folder where they ran out.
void takeEveryDescriptor() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

template <typename Id>
Id idIn(const char* word) {
  const std::optional<Id> id = text::toNumber<Id>(text::orEmpty(word));
  if (!id) tool::fail(tool::name, ": ", text::orEmpty(word), " is no id");
  return *id;
}

/// The lines that install reads, in their order; those after the first are empty where nothing is named, and are left
/// out once none that follows names anything.
void tell(const GiveBack& back) {
  const std::size_t given = back.given();
  std::vector<std::string> lines{text::cat(given, given == 1 ? " file" : " files"), text::join(back.kept(), ", "),
                                 text::join(back.cleared(), ", "), text::join(back.unlinked(), ", ")};
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  for (const std::string& line : lines) std::cout << line << '\n';
  std::cout.flush();
}

}  // namespace

int giveBack(int argc, char** argv) {
  if (argc != 4) tool::fail(tool::name, ": takes the root of the installation, and the user's and the group's ids");
  // A trailing slash names the same folder, and would otherwise be taken for a name of its own below it.
  std::string spelt(text::orEmpty(argv[1]));
  while (spelt.size() > 1 && spelt.ends_with('/')) spelt.pop_back();
  const std::filesystem::path root = spelt;
  const auto uid = idIn<uid_t>(argv[2]);
  const auto gid = idIn<gid_t>(argv[3]);
  // The root is taken as it is spelt, never resolved again: a link put on the way since the caller resolved it would
  // lead elsewhere.
  if (!root.is_absolute()) tool::fail(tool::name, ": ", root.native(), " is no absolute path");
  if (::syscall(SYS_geteuid) != 0) tool::fail(tool::name, ": only root has anything to give back");
  const std::optional<installation::Opened> installation = installation::openedBelow(root);
  // Looked at again here, from what is now opened: the caller's look was by path.
  if (!installation || installation->user.uid != uid) {
    tool::fail(tool::name, ": ", (root / "opt/Dizedared").native(), " is no longer the installation of user ", uid);
  }
  takeEveryDescriptor();
  const std::vector<installation::Folder>& way = installation->way;
  // What was done is said however the walk ends, since what it changed stays changed; a signal that would end the
  // program where it stands ends it once that is said.
  const HeldSignals held(endingSignals());
  GiveBack back(uid, gid, way.back().path.native(), held);
  try {
    if (way.size() == 3) {
      const FileDescriptor home(::openat(way.back().opened.get(), ".", kFolder));
      if (!home) throwSystemError("cannot open " + way.back().path.native());
      back.from(home, way.back().path);
    }
    if (const FileDescriptor boot = bootBelow(way.front()))
      back.from(way.front().opened, boot, way.front().path / "QMboot");
  } catch (const std::exception&) {
    tell(back);
    throw;
  }
  tell(back);
  return EXIT_SUCCESS;
}
