// The file of triple lines that one job tool hands to another, and the run of that other tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/process.h"

/// A file with a predictable name in a shared folder. It is therefore created exclusively, never through an entry that
/// is there already, and it is removed again with this object.
class ListFile {
 public:
  /// Throws std::system_error.
  explicit ListFile(std::string path);
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;
  ~ListFile();

  const std::string& path() const { return path_; }
  const FileDescriptor& descriptor() const { return descriptor_; }

 private:
  std::string path_;
  FileDescriptor descriptor_;
};

/// The name in the temporary folder: TMPDIR, or /tmp. A build gives each of its steps a folder of its own.
std::string temporaryPath(std::string_view name);

/// Runs a tool to its end and collects its standard output; its standard error is ours. Throws std::system_error if
/// it cannot be started.
Captured runTool(const std::vector<std::string>& arguments);

/// The arguments as one would type them to a shell, for messages.
std::string commandText(const std::vector<std::string>& arguments);
