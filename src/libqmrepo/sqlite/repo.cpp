#include "libqmrepo/sqlite/repo.h"

#include <sqlite3.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "common/text.h"
#include "libqmrepo/encryption.h"
#include "libqmrepo/exceptions.h"
#include "libqmrepo/sqlite/query.h"
#include "libqmrepo/sqlite/stmt.h"
#include "libqmrepo/sqlite/transaction.h"

static_assert(sizeof(mode_t) == sizeof(int), "file modes are stored as integers");
static_assert(sizeof(dev_t) == sizeof(long long), "device numbers are stored as big integers");

namespace {

constexpr std::intptr_t kHandle = 0x01010101;

Repo* baserepo = nullptr;

/// A column that an update adds, which a repository that repoupgrade has never walked lacks, unless it is the template
/// that it walks to make a new one: both are at version 0.
constexpr std::string_view kColumnOfAnUpdate = "SELECT given FROM job_contents";

}  // namespace

Repo::Repo() : encryptionScheme_(std::make_unique<QMBasicObfuscation>()) {}

Repo::~Repo() {
  std::string alreadyLogged;
  doCommit(alreadyLogged);
  clearStmtMap();
  clearRepoHandle(this);
  closeRepo();
}

int Repo::repoFactory(const std::string& appname, const std::string& dbname, Repo** repoOut, std::string& errmsg,
                      Patience patience) {
  auto repo = open(appname, dbname, errmsg, patience);
  if (!repo) return -1;
  *repoOut = repo.release();
  return 0;
}

std::unique_ptr<Repo> Repo::open(const std::string& appname, const std::string& dbname, std::string& errmsg,
                                 Patience patience, OlderRelease older) {
  if (baserepo) {
    errmsg = "open of database  " + dbname + "failed, a repository is already open";
    return nullptr;
  }
  std::unique_ptr<Repo> repo(new Repo);
  if (repo->openRepo(appname, dbname.empty() ? defaultDBName() : dbname, errmsg, patience, older) < 0) {
    errmsg = "open of database  fails: " + errmsg;
    return nullptr;
  }
  baserepo = repo.get();
  return repo;
}

int Repo::openRepo(const std::string& appname, const std::string& dbname, std::string& errmsg, Patience patience,
                   OlderRelease older) {
  // Only the installer makes a repository. A file made here would be an empty one, in which every program fails
  // later and less clearly.
  if (sqlite3_open_v2(dbname.c_str(), &repoData_.repo_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    const int error = sqlite3_system_errno(repoData_.repo_);
    errmsg = "Unable to sqlite3_open database " + dbname;
    if (error != 0 && error != ENOENT) errmsg += text::cat(": ", std::strerror(error));
    closeRepo();
    return -1;
  }
  repoData_.lockWait_.emplace(repoData_.repo_, patience, appname, dbname);
  // SQLite reads the file only once it is asked something. A repository has the table of versions, and says in it
  // how far repoupgrade has brought it. Every program opens the repository once, so this is its one look.
  const auto refusal = [&]() -> std::optional<std::string> {
    Stmt probe;
    if (probe.autoPrepare(this, "SELECT version FROM versions WHERE name = ?") < 0) {
      return text::cat(dbname, " is not a repository: ", sqlite3_errmsg(repoData_.repo_));
    }
    if (older == OlderRelease::Opened) return std::nullopt;
    probe.bindText(1, kVersionName);
    const int version = probe.fetchRow() ? probe.collect<int>() : 0;
    if (version >= kReleaseVersion || (version == 0 && Stmt().autoPrepare(this, kColumnOfAnUpdate) == 0)) {
      return std::nullopt;
    }
    return text::cat(dbname, " is the repository of an older release (version ", version, ", and this one needs ",
                     kReleaseVersion, "): run repoupgrade to bring it up");
  };
  std::optional<std::string> refused;
  try {
    refused = refusal();
    // While any connection holds the repository, as the daemons always do, SQLite leaves the log at whatever length
    // it grew to, unless the connection that writes it from its start again is told to cut it back. Each connection
    // holds that setting; the file does not. So every program sets it, and a run that was killed after writing a
    // gigabyte of log leaves it only until the next commit of any program.
    if (!refused) query(this, text::cat("PRAGMA journal_size_limit = ", kLogSizeLimit)).value<long long>();
  } catch (const QMRepoException& error) {
    refused = text::cat(dbname, " cannot be read: ", error.message());
  }
  if (refused) {
    errmsg = std::move(*refused);
    closeRepo();
    return -1;
  }
  dbname_ = dbname;
  appname_ = appname;
  return 0;
}

void Repo::closeRepo() {
  sqlite3_close(std::exchange(repoData_.repo_, nullptr));
  repoData_.lockWait_.reset();
}

int Repo::noAutoCommit(std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (!wholeRun_) wholeRun_ = std::make_unique<WholeRun>(this);
    return 0;
  });
}

int Repo::doCommit(std::string& errmsg) {
  return reportingErrors(errmsg, [&] {
    if (const auto run = std::move(wholeRun_)) run->commit();
    return 0;
  });
}

void Repo::doRollback() { wholeRun_.reset(); }

Stmt& Repo::getStaticStmt(int id) {
  auto& stmt = stmtMap_[id];
  if (!stmt) stmt = std::make_unique<Stmt>(id);
  return *stmt;
}

void Repo::clearStmtMap() { stmtMap_.clear(); }

void* Repo::CvtRepoToHandle(const Repo* repo, std::string& errmsg) {
  if (repo && repo == baserepo) return reinterpret_cast<void*>(kHandle);  // NOLINT(performance-no-int-to-ptr)
  errmsg = "Unknown Repo* passed to Repo::CvtRepoToHandle";
  return nullptr;
}

Repo* Repo::CvtHandleToRepo(void* handle, std::string& errmsg) {
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  if (baserepo && value == kHandle) return baserepo;
  errmsg = text::cat("Unknown handle ", value, " passed to Repo::CvtHandleToRepo");
  return nullptr;
}

void Repo::clearRepoHandle(Repo* t) {
  if (t == baserepo) baserepo = nullptr;
}

std::string Repo::encrypt(std::string data) { return encryptionScheme_->encrypt(std::move(data)); }

std::string Repo::decrypt(std::string data) { return encryptionScheme_->decrypt(std::move(data)); }
