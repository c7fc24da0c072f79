#include "jobtools/jobcontent/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/text.h"
#include "libqmcgen/safe_string.h"

ListFile::ListFile(std::string path)
    : path_(std::move(path)), descriptor_(FileDescriptor::open(path_, O_WRONLY | O_CREAT | O_EXCL, 0644)) {}

ListFile::~ListFile() { unlink(path_.c_str()); }

std::string temporaryPath(std::string_view name) { return std::filesystem::temp_directory_path() / name; }

Captured runTool(const std::vector<std::string>& arguments) {
  return capture({.arguments = arguments, .errors = STDERR_FILENO});
}

std::string commandText(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  for (const std::string& argument : arguments) words.push_back(shellWord(argument));
  return text::join(words, " ");
}
