/*
 * Builds the groups with a single Cursor that the nested readers share. Each reader advances it
 * past what it uses and leaves it at the first element that it does not take, where its caller
 * goes on. The order of calls therefore decides which group an element belongs to.
 */
#include "import/pkgroleload/package_groups.h"

namespace {

class Cursor {
 public:
  // The cursor holds pointers to the document's elements, so the document must outlive it.
  explicit Cursor(const xml::Document& document) : elements_(xml::subtree(*document->documentElement())) {}

  bool atEnd() const { return next_ == elements_.size(); }
  bool at(std::string_view name) const { return !atEnd() && elements_[next_]->nodeName() == name; }
  // Must not be called at the end, which callers rule out through at() or atEnd().
  const xml::Element& take() { return *elements_[next_++]; }

 private:
  xml::Elements elements_;
  std::size_t next_ = 0;
};

void readField(const xml::Element& element, PackageGroup& group) {
  const std::string& name = element.nodeName();
  // Any attribute at all counts as the mark of a translation, such as xml:lang on a translated
  // name.
  const bool isTranslation = element.hasAttributes();
  if (name == "id") group.id = element.innerText();
  if (name == "name" && !isTranslation) group.name = element.innerText();
  if (name == "description" && !isTranslation) group.description = element.innerText();
  if (name == "default") group.default_ = element.innerText();
  if (name == "uservisible") group.uservisible = element.innerText();
}

void readGroupList(Cursor& cursor, PackageGroup& group) {
  while (cursor.at("groupreq") || cursor.at("metapkg")) group.groupReferences.push_back(cursor.take().innerText());
}

void readPackageList(Cursor& cursor, PackageGroup& group) {
  while (cursor.at("packagereq")) {
    const xml::Element& entry = cursor.take();
    group.packageRequirements.push_back(
        {entry.innerText(), entry.getAttribute("requires"), entry.getAttribute("type")});
  }
}

PackageGroup readGroup(Cursor& cursor) {
  PackageGroup group;
  // The next group's element is left in place, so that readPackageGroups finds it and starts a new
  // group there.
  while (!cursor.atEnd() && !cursor.at("group")) {
    const xml::Element& element = cursor.take();
    if (element.nodeName() == "packagelist") {
      readPackageList(cursor, group);
      // Elements between here and the next group are passed over by the loop in readPackageGroups.
      break;
    }
    if (element.nodeName() == "grouplist") {
      readGroupList(cursor, group);
    } else {
      readField(element, group);
    }
  }
  return group;
}

}  // namespace

PackageGroups readPackageGroups(const xml::Document& document) {
  PackageGroups groups;
  for (Cursor cursor(document); !cursor.atEnd() && !cursor.at("category");) {
    if (cursor.take().nodeName() != "group") continue;
    const PackageGroup group = readGroup(cursor);
    groups.emplace(group.id, group);
  }
  return groups;
}
