/*
 * Keeps the list of packages excluded from a family, and lists packages as velkas, the identities
 * that exclusions refer to. The three listings share listForFamily, which binds the family, runs
 * the query and hands each row to a reader. Readers take columns by position, so a SELECT and its
 * reader must change together.
 */
#include "libqmrepo/catalogue/exclusions.h"

#include <string_view>

#include "libqmrepo/sqlite/query.h"

namespace {

constexpr std::string_view kVelkas = R"(
  SELECT id, family, name, version, release, arch, buildtime FROM packages WHERE family = ? ORDER BY id)";

// The count covers the name within the family, whatever the version or architecture. If foo occurs
// twice and bar once, both foo rows are returned and bar is left out. Ordering by name keeps
// namesakes adjacent.
constexpr std::string_view kVelkasWithNamesakes = R"(
  SELECT id, family, name, version, release, arch, buildtime FROM packages
  WHERE family = ?1 AND name IN (SELECT name FROM packages WHERE family = ?1 GROUP BY name HAVING count(name) > 1)
  ORDER BY name, id)";

// The identity reports the exclusion's family, even if the package belongs to another.
constexpr std::string_view kExclusions = R"(
  SELECT pe.id, pe.family, pe.arch, pe.exclude, p.id, pe.family, p.name, p.version, p.release, p.arch, p.buildtime
  FROM package_exclusions pe JOIN packages p ON p.id = pe.exclude
  WHERE pe.family = ?
  ORDER BY pe.arch, p.name, p.buildtime, p.release, p.version, p.arch, pe.id)";

// Takes the next seven columns of the row, wherever reading has got to; buildtime ends up in age.
QMVelka readVelka(Stmt& row) {
  QMVelka velka;
  row.collectInto(velka.id, velka.family, velka.name, velka.version, velka.release, velka.arch, velka.age);
  return velka;
}

QMExclusion readExclusion(Stmt& row) {
  QMExclusion exclusion;
  row.collectInto(exclusion.id, exclusion.family, exclusion.arch, exclusion.exclude);
  // The four columns of the exclusion must be consumed first, because the package's identity
  // starts at the fifth.
  exclusion.velka = readVelka(row);
  return exclusion;
}

template <class Item>
int listForFamily(Repo* repo, QMLibqmStmtId statement, std::string_view sql, int familyId, std::vector<Item>& items,
                  Item (*read)(Stmt&), std::string& errmsg) {
  // A null repository returns -1 at once and leaves errmsg untouched.
  if (!repo) return -1;
  return reportingErrors(errmsg, [&] {
    query(repo, statement, sql, familyId).appendTo(items, read);
    return 0;
  });
}

}  // namespace

// Stores the family, architecture and excluded package id; the id and velka inside the argument
// are ignored. The result of the insert is passed on to the caller.
int newExclusion(Repo* repository, const std::string& user, const QMExclusion& exclusion, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    return query(repository, QM_STMT_newExclusion,
                 "INSERT INTO package_exclusions(family, arch, exclude, lmb, lmd) VALUES(?, ?, ?, ?, ?)",
                 exclusion.family, exclusion.arch, exclusion.exclude, user, secondsNow())
        .insert();
  });
}

int flushExclusions(Repo* repository, int familyId, std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    query(repository, QM_STMT_flushExclusions, "DELETE FROM package_exclusions WHERE family = ?", familyId).execute();
    return 0;
  });
}

// The inner join drops an exclusion whose package no longer has a row, so the list can be shorter
// than the table.
int getExclusions(Repo* repository, int familyId, std::vector<QMExclusion>& exclusions, std::string& errmsg) {
  return listForFamily(repository, QM_STMT_getExclusions, kExclusions, familyId, exclusions, readExclusion, errmsg);
}

int getVelkas(Repo* repository, int familyId, std::vector<QMVelka>& velkas, std::string& errmsg) {
  return listForFamily(repository, QM_STMT_getVelkas, kVelkas, familyId, velkas, readVelka, errmsg);
}

int getVelkasForExclusion(Repo* repository, int familyId, std::vector<QMVelka>& velkas, std::string& errmsg) {
  return listForFamily(repository, QM_STMT_getVelkasForExclusion, kVelkasWithNamesakes, familyId, velkas, readVelka,
                       errmsg);
}
