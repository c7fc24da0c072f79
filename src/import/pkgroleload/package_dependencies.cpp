/*
 * Finds the providers of every selected package and links the package to each of them.
 * ProviderSearch reads a package's attributes, parses the requirements among them, and gathers
 * candidates by package name, path and file name, keeping those whose version fits. Providers are
 * passed on as pointers into the family's package map and the FileOwners caches, so both must
 * outlive the list of links.
 */
#include "import/pkgroleload/package_dependencies.h"

#include <optional>

#include "common/text.h"
#include "common/vocabulary/stackdefs.h"
#include "import/pkgroleload/links.h"
#include "import/pkgroleload/versions.h"
#include "libqmrepo/attributes/attributes.h"

namespace {

constexpr auto npos = std::string::npos;

struct Requirement {
  std::string capability;
  std::string version;
  std::string relation;
};

// "perl(Carp)#1.04#<=" gives capability "perl", version "1.04" and relation "<=".
// "libc.so.6(GLIBC_2.4)##" gives "libc.so.6" with an empty version and relation. A value with
// fewer than two '#' gives nothing.
std::optional<Requirement> parseRequirement(const std::string& value) {
  const std::size_t first = value.find('#');
  const std::size_t second = first == npos ? npos : value.find('#', first + 1);
  if (second == npos) return std::nullopt;
  const std::size_t bracket = value.find('(');
  return Requirement{.capability = value.substr(0, bracket == npos ? first : bracket),
                     .version = value.substr(first + 1, second - first - 1),
                     .relation = value.substr(second + 1)};
}

/// One of the searches for a file's owners. It keeps its answers, because most packages need the same few files.
class FileOwners {
 public:
  using Search = decltype(&getProviderOfPathname);

  FileOwners(Repo* repo, int familyID, Search search) : repo_(repo), familyID_(familyID), search_(search) {}

  // The reference stays valid while other files are added, because std::map does not move its
  // elements, and ProviderSearch keeps pointers on the strength of that. An empty answer is
  // remembered too. If the search throws, nothing is kept and the next call searches again.
  const std::vector<QMPackage>& of(const std::string& file) {
    if (const auto known = owners_.find(file); known != owners_.end()) return known->second;
    std::vector<QMPackage> found;
    search_(repo_, familyID_, file, found);
    return owners_[file] = std::move(found);
  }

 private:
  Repo* repo_;
  int familyID_;
  Search search_;
  std::map<std::string, std::vector<QMPackage>> owners_;
};

class ProviderSearch {
 public:
  /// By id. The packages live as long as the search.
  using Providers = std::map<int, const QMPackage*>;

  ProviderSearch(Repo* repo, int familyID, const PackageMap& familyPackages, Poco::Logger& logger)
      : repo_(repo),
        byName_(familyPackages),
        byPathname_(repo, familyID, getProviderOfPathname),
        byFilename_(repo, familyID, getProviderOfFilename),
        logger_(logger) {}

  Providers providersFor(const QMPackage& package) {
    std::vector<QMExtendedAttribute> attributes;
    std::string errmsg;
    orThrow(getAllEAsForPackage(repo_, package.id, attributes, errmsg), errmsg);
    // Keyed by id, so a package that meets several requirements is returned, and later linked,
    // once.
    Providers providers;
    for (const QMExtendedAttribute& attribute : attributes) {
      if (attribute.name != PackageDepEAName) continue;
      if (const auto requirement = parseRequirement(attribute.value)) addProviders(*requirement, providers);
    }
    return providers;
  }

 private:
  void addProviders(const Requirement& needed, Providers& providers) {
    // Accepts packages as well as the reference wrappers from packagesNamed. Binding each to a
    // const QMPackage& unwraps it, so the address kept is that of the stored package and not of a
    // temporary wrapper.
    const auto consider = [&](const auto& candidates) {
      for (const QMPackage& candidate : candidates) {
        if (versionSatisfies(needed.version, candidate.version, needed.relation)) providers[candidate.id] = &candidate;
      }
    };
    const std::string& capability = needed.capability;
    consider(packagesNamed(byName_, capability));
    // A failed search gives up the remaining lookups for this capability, but providers already
    // found stay, and the next requirement is still handled.
    try {
      if (capability.starts_with('/')) consider(byPathname_.of(capability));
      // The lookups add up: "/usr/lib/libfoo.so" goes through all three, "libc.so.6" through the
      // name and file name, and "perl" through the name alone.
      if (capability.find(".so") != npos) consider(byFilename_.of(capability));
    } catch (const QMRepoException& error) {
      logger_.error(
          text::cat("Database error searching for provider of '", capability, "' (reason: ", error.message(), ")."));
    }
  }

  Repo* repo_;
  const PackageMap& byName_;
  // The two caches are separate because one capability can have different answers by path and by
  // file name.
  FileOwners byPathname_;
  FileOwners byFilename_;
  Poco::Logger& logger_;
};

void addPackageDependency(FamilyWriter& writer, const QMPackage& from, const QMPackage& to, Poco::Logger& logger) {
  addDependency(writer, logger, LinkEnd(from), LinkEnd(to), QM_DOM_PACKAGE, QM_DEP_MANDATORY);
}

}  // namespace

void importPackageDependencies(const ImportPackages& packages, FamilyWriter& writer, Poco::Logger& logger) {
  ProviderSearch search(writer.repo(), writer.familyID(), packages.family, logger);
  // All searches finish before the first link is written, so none of them runs between two writes.
  std::vector<std::pair<const QMPackage*, const QMPackage*>> links;
  for (const auto& [name, package] : packages.selected) {
    for (const auto& [id, provider] : search.providersFor(package)) links.emplace_back(&package, provider);
  }
  for (const auto& [package, provider] : links) addPackageDependency(writer, *package, *provider, logger);
}
