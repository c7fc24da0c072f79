/*
 * Gives every dentry that matches a path within the needing file's family a 64-bit weight and
 * picks the heaviest. One query supplies the needing file's package and the candidates together;
 * calcWeight then folds package, architecture and build time into one number, so that a single
 * comparison ranks them. The time rule is read from the environment for each candidate and
 * remembered for the life of the process.
 */
#include "libqmrepo/files/find_version.h"

#include <cstdlib>
#include <limits>

#include "common/text.h"
#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::size_t kLongestName = 512;
/// No build time is larger, so one step of this size outweighs any difference between two of them.
constexpr std::int64_t kStep = std::numeric_limits<std::int32_t>::max();

enum QMAlgorithmType { Dizedared1, Newest, Oldest };

/// A value of QMFNDVRSN that names no algorithm leaves the one chosen before.
class QMWeightingAlgorithm {
 public:
  QMAlgorithmType getType() {
    const std::string name = text::lower(text::orEmpty(std::getenv("QMFNDVRSN")));
    if (name == "oldest") type_ = Oldest;
    if (name == "newest") type_ = Newest;
    if (name == "dizedared1") type_ = Dizedared1;
    return type_;
  }

 private:
  QMAlgorithmType type_ = Dizedared1;
};

/// The file that needs the path.
struct Base {
  // The ids stay -1 if the query gives no row, by which findVersion tells an unknown needing file
  // from a path without candidates.
  std::int32_t buildtime = 0;
  int package = -1;
  int family = -1;
  std::string prefarch;
};

struct Candidate {
  int package = -1;
  std::string arch;
  std::int32_t buildtime = 0;
  // An untouched candidate carries -1, which is also findVersion's answer when nothing matched.
  int dentry = -1;
  std::string path;
};

// For base 1000 the default rule gives 900 the weight kStep - 100 and 1100 the weight kStep -
// 1100. An older build thus beats any newer one, and among newer ones the earliest wins.
std::int64_t weightOfTime(QMAlgorithmType algorithm, std::int64_t base, std::int64_t candidate) {
  if (algorithm == Newest) return candidate;
  if (algorithm == Oldest || candidate > base) return kStep - candidate;
  return kStep - (base - candidate);
}

std::int64_t calcWeight(const Base& base, const Candidate& candidate) {
  static QMWeightingAlgorithm weighting;
  const QMAlgorithmType algorithm = weighting.getType();
  traceDetail(
      "calcWeight: basepkg = %d, basebuildtime = %d, prefarch = %s, thispkg = %d, thisbuildtime = %d, "
      "thisdentry = %d, thisarch = %s, algorithmtype = %d\n",
      base.package, base.buildtime, base.prefarch.c_str(), candidate.package, candidate.buildtime, candidate.dentry,
      candidate.arch.c_str(), algorithm);
  // The other weights reach at most two steps, so nothing can outweigh the needing file's own
  // package.
  if (candidate.package == base.package) return std::numeric_limits<std::int64_t>::max();

  const std::int64_t weight = weightOfTime(algorithm, base.buildtime, candidate.buildtime);
  traceDetail("%d base = %d this = %d weight = %ld\n", candidate.dentry, base.buildtime, candidate.buildtime, weight);
  if (candidate.arch == base.prefarch) return weight + kStep;
  // Half a step is a handicap, not a bar. Under "newest" an i386 build of 1700000000 weighs
  // 626258177 and loses to another architecture's 1000000000, but still beats its 500000000.
  return candidate.arch == "i386" ? weight - kStep / 2 : weight;
}

/// One statement gives the base and all candidates, because a blueprint run asks for thousands of paths. Among equals
/// the lowest dentry wins.
Candidate heaviest(Repo* repo, int dentry, const std::string& libname, bool exact, Base& base) {
  // The left joins keep a row for the needing file even when no path matches. The path's
  // placeholder comes before the id's, and the values are bound in that order.
  const auto sql = text::cat(
      "SELECT bp.buildtime, bp.id, b.family, p.id IS NOT NULL, p.id, p.arch, p.buildtime, d.FileId, d.pathname"
      " FROM dentries b JOIN packages bp ON bp.id = b.package"
      " LEFT JOIN dentries d ON d.family = b.family AND d.pathname ",
      exact ? "=" : "LIKE", " ? LEFT JOIN packages p ON p.id = d.package WHERE b.FileId = ? ORDER BY d.FileId");
  Candidate best;
  auto bestWeight = std::numeric_limits<std::int64_t>::min();
  auto rows = query(repo, QM_STMT_findVersion, sql, libname, dentry);
  for (bool first = true; rows.next(); first = false) {
    bool isCandidate = false;
    rows.row().collectInto(base.buildtime, base.package, base.family, isCandidate);
    if (first)
      traceDetail("Results: buildtime = %d, pkgid = %d, familyid = %d\n", base.buildtime, base.package, base.family);
    // Without a candidate the remaining columns are NULL, so they are not read.
    if (!isCandidate) continue;
    Candidate candidate;
    rows.row().collectInto(candidate.package, candidate.arch, candidate.buildtime, candidate.dentry, candidate.path);
    const std::int64_t weight = calcWeight(base, candidate);
    traceDetail("weights dentry %d(%s)  has a weight of %ld\n", candidate.dentry, candidate.path.c_str(), weight);
    // The strict comparison, with rows in id order, is what keeps the lowest dentry on a tie.
    // Weights can be negative, hence the start at the smallest value.
    if (weight > bestWeight) {
      bestWeight = weight;
      best = std::move(candidate);
    }
  }
  return best;
}

}  // namespace

int findVersion(Repo* repository, int app_dentry, const std::string& libname, const std::string& prefarch, int exact,
                std::string& path_out, std::string& errmsg) {
  traceDetail("[Debug] (%s:%s:%d) entry point.\n", __FILE_NAME__, __func__, __LINE__);
  if (libname.empty() || libname.size() > kLongestName) {
    traceDetail("findVersion: pathname '%s' has invalid size\n", libname.c_str());
    return 0;
  }
  return reportingErrors(errmsg, [&] {
    // The placeholder text keeps an empty preference from matching a package whose architecture is
    // empty.
    Base base{.prefarch = prefarch.empty() ? "(none)" : prefarch};
    const Candidate best = heaviest(repository, app_dentry, libname, exact, base);
    if (base.family < 0 || base.package < 0) {
      traceSummary("findVersion finds no app family or package for dentry %d\n", app_dentry);
      return -1;
    }
    // A pattern may match a path other than its own text, so the path found is handed back. It
    // becomes empty if there was no candidate.
    path_out = best.path;
    return best.dentry;
  });
}
