// The role importers' view of an XML file: a document, and flat lists of its elements.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <string>
#include <vector>

namespace xml {

using Document = Poco::AutoPtr<Poco::XML::Document>;
using Element = Poco::XML::Element;
/// The document owns them.
using Elements = std::vector<const Element*>;

/// Throws ToolFailure.
std::string readText(const std::string& path);

/// Throws Poco::XML::SAXParseException if the text is not well-formed.
Document parse(const std::string& text);

Elements children(const Element& parent);
/// The element itself and all below it, in document order.
Elements subtree(const Element& top);

}  // namespace xml
