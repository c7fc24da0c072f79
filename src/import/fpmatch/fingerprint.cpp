/*
 * Parses a fingerprint file into a DOM tree and tests its families against an installed system
 * tree. A family matches if its label can be formed and each of its landmarks is found below the
 * import directory with the stated checksum, which the md5sum program computes. A missing result
 * means no match, whether a landmark failed or an element was malformed, and the reason is logged
 * where there is one to tell. The root may be a single Family or a Platform with several, of which
 * the first match counts.
 */
#include "import/fpmatch/fingerprint.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/SAX/SAXException.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/options/tool_failure.h"
#include "common/process.h"
#include "common/text.h"

namespace {

namespace fs = std::filesystem;
using Poco::XML::Element;

std::vector<const Element*> childrenNamed(const Element& parent, std::string_view name) {
  std::vector<const Element*> children;
  // Only direct children are looked at. The cast drops the text and comments that stand between
  // elements.
  for (const Poco::XML::Node* node = parent.firstChild(); node; node = node->nextSibling()) {
    const auto* element = dynamic_cast<const Element*>(node);
    if (element && element->nodeName() == name) children.push_back(element);
  }
  return children;
}

std::string textOfLast(const Element& parent, std::string_view name) {
  const auto children = childrenNamed(parent, name);
  // Of several children with the name the last one counts, and a missing one reads as empty text.
  return children.empty() ? "" : children.back()->innerText();
}

/// Case is ignored, and hidden names are never found.
std::optional<fs::path> findInDirectory(const fs::path& directory, const std::string& name) {
  // This covers "." and ".." too, so a landmark's path cannot climb out of the directory it is
  // looked for in.
  if (name.starts_with('.')) return std::nullopt;
  std::error_code unlisted;
  // With an error code the iterator does not throw but is empty, so a path that is a file or
  // cannot be listed simply holds no match.
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, unlisted)) {
    if (text::equalsIgnoringCase(entry.path().filename().native(), name)) return entry.path();
  }
  return std::nullopt;
}

/// A component that is not there is passed over, so the import directory itself means that nothing was found.
fs::path resolveLandmarkPath(const std::string& name, const fs::path& importDir) {
  fs::path path = importDir;
  // For "windows/system32/kernel32.dll" this can give WINDOWS/System32/kernel32.dll, in the
  // spelling on disk. If only the last component is missing, the result is the directory
  // WINDOWS/System32, whose checksum then fails to match.
  for (const std::string& component : text::words(name, "/")) path = findInDirectory(path, component).value_or(path);
  return path;
}

bool checksumMatches(const fs::path& path, const std::string& checksum, Poco::Logger& logger) {
  // An absolute path cannot pass for an option.
  const Command md5sum{{"md5sum", fs::absolute(path)}};
  try {
    const std::string output = capture(md5sum).output;
    // md5sum puts a backslash before a line in which it had to escape the name.
    const std::size_t start = output.starts_with('\\') ? 1 : 0;
    const std::size_t blank = output.find(' ');
    // A plain line has its blank at 32, after the 32 digits. With a leading backslash the digits
    // start at 1 and the blank is at 33, so the length is again 32. The comparison is exact, and
    // md5sum writes small letters, so the fingerprint file must do so too.
    return blank != std::string::npos && output.substr(start, blank - start) == checksum;
  } catch (const std::system_error&) {
    logger.fatal(text::cat("Error: popen failed to open data file", text::join(md5sum.arguments, " "), "'."));
    return false;
  }
}

bool landmarksHold(const Element& family, const fs::path& importDir, Poco::Logger& logger) {
  // Without landmarks this is true, so such a family matches any tree and needs no --importdir.
  // The first landmark that fails ends the test.
  return std::ranges::all_of(childrenNamed(family, "Landmark"), [&](const Element* landmark) {
    if (importDir.empty()) {
      throw ToolFailure(ToolFailure::Status::Software,
                        "Invalid argument: landmarks cannot be looked for without --importdir");
    }
    const fs::path path = resolveLandmarkPath(textOfLast(*landmark, "Name"), importDir);
    // The comparison comes first, so md5sum is not started for a landmark of which no component
    // was found.
    return path != importDir && checksumMatches(path, textOfLast(*landmark, "Checksum"), logger);
  });
}

/// The attributes' values, joined by "-". An element may have no attributes, but not some of them only.
std::optional<std::string> label(const Element& element, std::initializer_list<const char*> attributes,
                                 Poco::Logger& logger) {
  // An empty label is a valid one and differs from nullopt, which rules the element out. With all
  // three attributes a family gives, for example, "Server-2003-i386".
  if (!element.hasAttributes()) return "";
  std::vector<std::string> values;
  for (const char* attribute : attributes) {
    if (!element.hasAttribute(attribute)) {
      logger.error(
          text::cat("Warning: A ", element.nodeName(), " without the attribute '", attribute, "' is ignored."));
      return std::nullopt;
    }
    values.push_back(element.getAttribute(attribute));
  }
  return text::join(values, "-");
}

std::optional<std::string> matchFamily(const Element& family, const std::string& importDir, Poco::Logger& logger) {
  const auto name = label(family, {"name", "version", "arch"}, logger);
  // The label is checked first, so no checksums are computed for a family that could not be named.
  return name && landmarksHold(family, importDir, logger) ? name : std::nullopt;
}

}  // namespace

Poco::AutoPtr<Poco::XML::Document> loadFingerprintFile(const std::string& path, Poco::Logger& logger) {
  const auto warn = [&](const char* what) { logger.error(text::cat("Warning: ", what, path, "'.")); };
  if (std::error_code error; !fs::exists(path, error)) {
    warn("fingerprint data file not found.");
    return nullptr;
  }
  const std::ifstream file(path);
  if (!file) {
    warn("Failed to open fingerprint data file '");
    return nullptr;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  try {
    // The parser hands over a new document, and the returned AutoPtr takes ownership of it.
    return Poco::XML::DOMParser().parseString(contents.str());
  } catch (const Poco::XML::SAXParseException&) {
    // The parse exception derives from XMLException, so its handler has to stand first to be
    // reached.
    warn("Failed to parse fingerprint data file '");
  } catch (const Poco::XML::XMLException&) {
    logger.fatal("Error: Unknown exception");
  }
  return nullptr;
}

std::optional<std::string> matchFingerprint(const Poco::XML::Document& document, const std::string& importDir,
                                            Poco::Logger& logger) {
  const Element& root = *document.documentElement();
  if (root.nodeName() == "Family") return matchFamily(root, importDir, logger);
  if (root.nodeName() != "Platform") return std::nullopt;

  const auto platform = label(root, {"name"}, logger);
  if (!platform) return std::nullopt;
  for (const Element* family : childrenNamed(root, "Family")) {
    if (const auto name = matchFamily(*family, importDir, logger)) {
      // "Windows" and "Server-2003-i386" give "Windows-Server-2003-i386". A platform without
      // attributes adds neither a name nor a dash.
      return text::cat(*platform, root.hasAttributes() ? "-" : "", *name);
    }
  }
  return std::nullopt;
}
