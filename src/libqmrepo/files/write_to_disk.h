// Turns a dentry back into a file-system object, with its stored mode and owner.
//
// Contents are streamed a fragment at a time, so memory does not grow with the file. Problems are reported on
// standard error.
#pragma once

#include <sys/stat.h>

#include <string>

#include "libqmrepo/files/file_records.h"

class Repo;

enum QMType {
  QMTYPE_UNKNOWN = -1,
  QMTYPE_REGULAR,
  QMTYPE_DIRECTORY,
  QMTYPE_SYMLINK,
  QMTYPE_BLOCKDEV,
  QMTYPE_CHARDEV,
  QMTYPE_FIFO,
  QMTYPE_SOCKET,
  QMTYPE_OTHER,
};

/// QMTYPE_UNKNOWN for null.
QMType getQMType(const QMBFile* file);
QMType getQMType(const struct stat* status);
const char* getQMTypeName(QMType type);
const char* getQMTypeName(const QMBFile* file);
const char* getQMTypeName(const struct stat* status);

/// The results of getFileTypeGivenDentryAndWriteFileToDisk.
enum WriteResult {
  kWritten = 0,
  /// The dentry cannot be read, or a file or link cannot be written.
  kNotWritten = 1,
  /// A directory, device, fifo or socket cannot be made, or given its owner.
  kNotCreated = 2,
  /// Something else is in the way of such an entry.
  kInTheWay = 3,
};

/// Makes the dentry's object at `outfile`, and describes it in `output_string`: "regularfile elfobject", "directory",
/// "symlink /resolved/target" and so on. The process's umask is 0 from then on.
///
/// `flags` are the open flags of a regular file. `suppress_file_output` only describes. `re_target_symlink` first
/// removes what is at `outfile`. `append` leaves a regular file in place, with its mode and owner.
int getFileTypeGivenDentryAndWriteFileToDisk(Repo* repo, long dentries_fileid, const std::string& outfile, int flags,
                                             int suppress_file_output, int re_target_symlink, int append,
                                             std::string& output_string);
