// The shell script that writes an image, and the roots that it may write to.
//
// The script pipes a here-document into storegetfile. The document's delimiter is unquoted on purpose, so that a root
// such as ${root} is expanded; whatever comes from the repository must therefore be coded or escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace image_script {

inline constexpr std::string_view kEndOfList = "EOF";

/// The base and the directory, with a "/" between them unless the directory begins with one.
std::string joinPath(std::string_view base, std::string_view directory);

/// The command that reads the here-document. The program and the database are each one word, quoted where they need
/// it; the root stands as it is given, for the shell to expand.
std::string writerCommand(const std::string& program, const std::string& database, std::string_view root);

/// A line of the here-document that makes the link `name`, below the root, to `target`. Only the root is expanded.
/// Nothing if one of the two holds a line end, which no quoting can carry through.
std::optional<std::string> linkCommand(std::string_view target, std::string_view root, std::string_view name);

/// A line of the here-document that makes the directory `path` below the root, with mode 0755. Whoever writes the
/// image owns it, which is root, or root as fakeroot has it. The same rules as for linkCommand.
std::optional<std::string> directoryCommand(std::string_view root, std::string_view path);

/// The part of the root that makes it dangerous to the host, if any: a system directory, or "..".
std::optional<std::string_view> dangerousPart(const std::string& root);

/// The stricter rule of jobfill: the root must begin with a temporary folder or with $root, and never go up.
bool isScratchRoot(const std::string& root);

}  // namespace image_script
