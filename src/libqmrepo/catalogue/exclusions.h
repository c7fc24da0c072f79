// Where a family has one package in several versions or architectures, exclusions say which of them stay out of
// images. velkaqm decides on them and jobfill obeys them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

class Repo;

/// The identity of a package.
struct QMVelka {
  int id = 0;
  int family = 0;
  std::string name = {};
  std::string version = {};
  std::string release = {};
  std::string arch = {};
  std::time_t age = 0;  ///< the build time
};

struct QMExclusion {
  int id = 0;
  int family = 0;
  std::string arch = {};
  int exclude = 0;     ///< the id of the excluded package
  QMVelka velka = {};  ///< that package; filled by getExclusions, not stored
};

/// Returns the id of the new exclusion, or -1. Excluding a package twice stores two.
int newExclusion(Repo* repository, const std::string& user, const QMExclusion& exclusion, std::string& errmsg);

// The rest return 0 or -1.

int flushExclusions(Repo* repository, int familyId, std::string& errmsg);

/// Ordered by the exclusion's architecture, then by package. Those whose package is gone are left out.
int getExclusions(Repo* repository, int familyId, std::vector<QMExclusion>& exclusions, std::string& errmsg);

int getVelkas(Repo* repository, int familyId, std::vector<QMVelka>& velkas, std::string& errmsg);

/// Only the packages that share their name with another of the family, ordered by name.
int getVelkasForExclusion(Repo* repository, int familyId, std::vector<QMVelka>& velkas, std::string& errmsg);
