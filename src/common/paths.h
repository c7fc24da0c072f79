// The fixed places of an installation.
//
// No other unit spells out /opt/Dizedared or /QMboot. When the environment variable QMROOT is set it is put in
// front of every path and the job queue's key is derived from it, so that private installations never meet. Every
// spelling of one root (relative, through a link, with `//`, `/./`, `..` or a trailing slash) names the same
// installation: it is resolved as `realpath -m` resolves it, which is what the scripts use. Links that lead round are
// refused with std::system_error, as the kernel refuses them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace paths {

/// A folder that a resolution went into or a link that it followed, as it stood there. Whoever made such a link, or may
/// change such a folder, chose where the spelling leads: installation::user() judges each.
struct Met {
  std::string path;
  bool link = false;
  /// For a link: the folder that holds it, and where the link leads, resolved as the rest is ("/" for the top).
  std::string folder;
  std::string leadsTo;
};

/// A spelling, resolved as `realpath -m` resolves it, and what was met on the way there, in order.
struct Resolution {
  /// Empty for /.
  std::string path;
  std::vector<Met> met;
};

/// Resolves the spelling name by name from / (or from the working folder, for a relative one). Throws
/// std::system_error where links lead round, or where a relative spelling has no working folder to start from.
Resolution resolve(const std::string& spelling);

/// A fixed absolute path, moved below QMROOT if that is set.
std::filesystem::path rooted(std::string_view absolute);

/// A path below /opt/Dizedared, such as `installed("sbin/build-job")`.
std::filesystem::path installed(std::string_view relative);

/// A path below /QMboot, the tree that is served to booting machines.
std::filesystem::path boot(std::string_view relative);

std::filesystem::path repository();
std::filesystem::path configuration();

/// The key of the System V message queue between qmrepod and qmjobd.
key_t jobQueueKey();
/// The key of that queue of the installation below the resolved root: the fixed key for an empty one, the real
/// installation.
key_t jobQueueKey(std::string_view root);

/// QMROOT as the programs that this one starts are given it: the resolved root in the place of the spelling, so that
/// they name the same installation wherever they run. Nothing where QMROOT is unset or empty; the spelling as it stands
/// where it cannot be resolved, so that the program that is started says why.
std::optional<std::string> rootForChildren();

/// Puts the resolved root in QMROOT's place, so that what this program starts otherwise than through spawn names the
/// same installation, and a relative spelling keeps its meaning when the program changes its working folder. For
/// start-up, while the program has one thread. Throws std::system_error where the root cannot be resolved.
void settleRoot();

}  // namespace paths
