#include "import/roles/xml.h"

#include <Poco/DOM/DOMParser.h>

#include <system_error>

#include "common/files.h"
#include "common/options/tool_failure.h"

namespace xml {

std::string readText(const std::string& path) {
  try {
    return readFile(path);
  } catch (const std::system_error&) {
    throw ToolFailure("Failed to open XML data file '", path, "'.");
  }
}

Document parse(const std::string& text) { return Poco::XML::DOMParser().parseMemory(text.data(), text.size()); }

Elements children(const Element& parent) {
  Elements found;
  for (const Poco::XML::Node* node = parent.firstChild(); node; node = node->nextSibling()) {
    if (const auto* element = dynamic_cast<const Element*>(node)) found.push_back(element);
  }
  return found;
}

Elements subtree(const Element& top) {
  Elements found;
  for (Elements pending{&top}; !pending.empty();) {
    found.push_back(pending.back());
    pending.pop_back();
    const Elements below = children(*found.back());
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
  return found;
}

}  // namespace xml
