// A process's one handle on the repository: the connection and its cache of compiled statements.
//
// No file or schema is created: a file opens if it is a repository, one with the table of versions, that repoupgrade
// has brought up to this release. What the file cannot hold, a bound on the length of its log, is set once it has
// opened, in one pragma. Every statement commits by itself, unless a Transaction or noAutoCommit says otherwise. How
// long its writes wait for another program's is decided here too: the program says what it is (lock_wait.h).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libqmrepo/sqlite/lock_wait.h"

struct sqlite3;
class QMEncryptionScheme;
class Stmt;

struct RepoData {
  sqlite3* repo_ = nullptr;
  /// The Transaction guards that are neither committed nor gone.
  int openGuards_ = 0;
  /// Present while the connection is open.
  std::optional<LockWait> lockWait_;
};

/// Whether a repository that an older release left, and repoupgrade has yet to bring up, is opened. Only what upgrades
/// it opens one: in any other program a statement would fail on a table or column that a later update adds.
enum class OlderRelease { Refused, Opened };

class Repo {
 public:
  /// The row of the table of versions that holds the number of the last update that a repository has, and the number
  /// that this release's repoupgrade brings it to. The template that a new repository is made from is at 0, and has
  /// every table and column already.
  static constexpr std::string_view kVersionName = "qm_repository_version";
  static constexpr int kReleaseVersion = 5530;
  /// The length that the log is cut back to by the first commit that writes it from its start again, in every
  /// program: what the usual checkpoints need, a thousand pages of 16 KiB and the commit that follows them.
  static constexpr long long kLogSizeLimit = 16LL << 20;

  /// Opens the repository for the program `appname`, whose writes wait as long as its `patience` says. Returns 0 and a
  /// Repo that the caller deletes, or -1 with `errmsg`. It fails while another Repo is open, for a file that is missing
  /// or no repository, and for a repository of an older release unless `older` lets it open.
  static int repoFactory(const std::string& appname, const std::string& dbname, Repo** repoOut, std::string& errmsg,
                         Patience patience);
  /// repoFactory with an owner for the result; null on failure.
  static std::unique_ptr<Repo> open(const std::string& appname, const std::string& dbname, std::string& errmsg,
                                    Patience patience, OlderRelease older = OlderRelease::Refused);
  /// What an empty `dbname` stands for.
  static std::string defaultDBName() { return "QMREPO"; }

  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;
  /// Commits what noAutoCommit began, but can only log a failure: call doCommit first.
  ~Repo();

  /// One transaction for a whole run (a WholeRun), which holds the write lock until it is stored. Both return 0, or -1
  /// with `errmsg`. After a failed commit nothing of the run is stored, unless `errmsg` says that it is stored but not
  /// yet safe on the disk (RunNotYetSafe).
  int noAutoCommit(std::string& errmsg);
  int doCommit(std::string& errmsg);
  /// Discards the run that noAutoCommit began.
  void doRollback();

  /// SQLite locks the database as a whole, so these do nothing.
  int lockTableExclusive(std::string& /*tabname*/, std::string& /*errmsg*/) { return 0; }
  int lockTableNormal(std::string& /*tabname*/, std::string& /*errmsg*/) { return 0; }

  Stmt& getStaticStmt(int id);
  void clearStmtMap();

  /// For untyped context slots: the handle that stands for the open repository, and back. Null with `errmsg`.
  static void* CvtRepoToHandle(const Repo* repo, std::string& errmsg);
  static Repo* CvtHandleToRepo(void* handle, std::string& errmsg);
  static void clearRepoHandle(Repo* t);

  RepoData* getRepoData() { return &repoData_; }
  const std::string& dbname() const { return dbname_; }

  /// The stored form of a secure setting's value, and back.
  std::string encrypt(std::string data);
  std::string decrypt(std::string data);

 private:
  Repo();
  int openRepo(const std::string& appname, const std::string& dbname, std::string& errmsg, Patience patience,
               OlderRelease older);
  void closeRepo();

  RepoData repoData_;
  std::map<int, std::unique_ptr<Stmt>> stmtMap_;
  /// Present from noAutoCommit until its end.
  std::unique_ptr<class WholeRun> wholeRun_;
  std::string dbname_;
  std::string appname_;
  std::unique_ptr<QMEncryptionScheme> encryptionScheme_;
};
