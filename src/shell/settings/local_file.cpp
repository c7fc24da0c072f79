// A setting's contents from a local file.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/files.h"
#include "shell/settings/setting_options.h"

namespace QmshSettings {
namespace {

bool isPlainText(unsigned char byte) {
  return byte > 0x08 && byte != 0x0B && (byte < 0x14 || byte > 0x1F) && byte != 0x7F && byte != 0xFF;
}

}  // namespace

void setLocalPath(Setting2OptionData& options, const OptionArgument& argument) {
  const std::string path = NonEmptyText{}(argument);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    argument.refuse("--{option} option path of \"{text}\" is not a path on the local filesystem.\n");
  }
  const auto refuse = [&](std::string_view reason, std::string_view subject = "path of") {
    argument.refuse(text::cat("--{option} ", subject, " \"{text}\" ( ", status.st_size, " bytes) ", reason, ".\n"));
  };
  if (!S_ISREG(status.st_mode)) refuse("cannot be opened");
  if (status.st_size > options.maxLength) refuse("is too large for setting contents");
  if (status.st_size == 0) refuse("is an empty file: not appropriate for setting contents");
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) refuse("cannot be opened");

  std::string contents(options.maxLength, '\0');
  contents.resize(file.read(contents.data(), contents.size()));
  if (!std::ranges::all_of(contents, isPlainText)) {
    refuse("is not a file type we recognize (we want plain text)", "path");
  }

  options.contents = std::move(contents);
  if (options.filePermission == 0) options.filePermission = static_cast<int>(status.st_mode & ACCESSPERMS);
  options.fileUserId = std::max(options.fileUserId, 0);
  options.fileGroupId = std::max(options.fileGroupId, 0);
}

}  // namespace QmshSettings
