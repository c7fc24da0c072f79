/*
 * Loads the file into memory, parses it into a DOM document and walks the elements as one flat
 * sequence. RecordReader carries the state of the walk, and its last record is the one that fields
 * go to. Entries reach the caller's map only after the walk, because their key is itself a field,
 * so an exception on the way leaves the map as it was.
 */
#include "import/ocparent/shortcuts_file.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NamedNodeMap.h>
#include <Poco/DOM/NodeFilter.h>
#include <Poco/DOM/NodeIterator.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/text.h"

namespace {

using Poco::XML::Node;

// This is 4 GiB, and a file of exactly that size is already refused. The operand is widened first,
// because shifting a 32-bit int by 32 is undefined.
constexpr std::uintmax_t kSizeLimit = std::uintmax_t{1} << 32;

// Skips leading white space and ignores what follows the number: "2x" gives 2, while "", "x" and a
// number too large for int throw.
int convertToInt(const std::string& text) {
  int number = 0;
  if (!(std::istringstream(text) >> number)) throw BadConversion(text);
  return number;
}

std::optional<std::string> readWhole(const std::string& path) {
  try {
    // For a missing file this throws filesystem_error, which is a system_error, so the caller gets
    // the same empty result as for a file that is too large.
    if (std::filesystem::file_size(path) >= kSizeLimit) return std::nullopt;
    return readFile(path);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

/// Takes the elements in document order.
class RecordReader {
 public:
  explicit RecordReader(bool verbose) : verbose_(verbose) {}

  void read(const Node& element) {
    const std::string& name = element.nodeName();
    const bool isService = name == "Service";
    if (isService || name == "OptionalComponent") {
      trace(outerDepth_, name + ':');
      records_.push_back({isService ? ComponentEntry::Kind::Service : ComponentEntry::Kind::OptionalComponent});
      outerDepth_ = kRecordDepth;
    } else if (records_.empty()) {
      trace(outerDepth_, name + ':');
      if (name == "ShortcutsFile") outerDepth_ = kRecordDepth;
    } else {
      trace(kRecordDepth + 1, name + ':');
      // Only the list's own attributes are left out. The elements inside it come next in the walk
      // and are read like others.
      if (name != "NeedsList") readFields(element, records_.back());
    }
  }

  const std::vector<ComponentEntry>& records() const { return records_; }

 private:
  static constexpr int kRecordDepth = 1;

  void readFields(const Node& element, ComponentEntry& entry) const {
    // Poco passes ownership of this map to the caller, so it has to be released here.
    const Poco::AutoPtr<Poco::XML::NamedNodeMap> attributes = element.attributes();
    for (unsigned long i = 0; i < attributes->length(); ++i) {
      const std::string& field = attributes->item(i)->nodeName();
      const std::string& value = attributes->item(i)->nodeValue();
      trace(kRecordDepth + 2, text::cat(field, " = ", value));
      if (field == "n" && element.nodeName() == "Name") entry.name = value;
      if (field == "i") entry.infName = value;
      if (field == "p") entry.parent = value;
      // The number is dropped. The call matters because it ends the reading with BadConversion if
      // the value does not start with a number.
      if (field == "svcType" || field == "svcStartType" || field == "svcErrorControl") convertToInt(value);
    }
  }

  void trace(int depth, const std::string& line) const {
    if (verbose_) std::cout << std::string(depth, '\t') << line << '\n';
  }

  bool verbose_;
  // The indentation of records and of whatever precedes them: 0 until a ShortcutsFile element or a
  // record has been seen, and 1 from then on.
  int outerDepth_ = 0;
  std::vector<ComponentEntry> records_;
};

}  // namespace

int readShortcutsFile(const std::string& path, ComponentMap& components, bool verbose) {
  const auto xml = readWhole(path);
  if (!xml) return -1;
  // The iterator and its elements point into the document, which must therefore outlive the walk.
  Poco::AutoPtr<Poco::XML::Document> document = Poco::XML::DOMParser().parseString(*xml);
  Poco::XML::NodeIterator elements(document, Poco::XML::NodeFilter::SHOW_ELEMENT);
  RecordReader reader(verbose);
  while (const Node* element = elements.nextNode()) reader.read(*element);
  for (const ComponentEntry& entry : reader.records()) components.emplace(entry.infName, entry);
  return 0;
}
