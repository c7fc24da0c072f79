#include "jobtools/contentload/master_list.h"

#include "common/options/tool.h"
#include "libqmcgen/url_coding.h"

using tool::trace;

namespace {

const char* fieldName(char letter) { return letter == 'p' ? "path" : letter == 'i' ? "inode" : "dentry"; }

/// False if the input ends within the entry.
bool readEntry(masterlist_type& list, std::FILE* stream, const ListFormat& format, int count) {
  std::string path;
  std::string inode = "0";
  std::string dentry;
  for (const char letter : format.order) {
    std::string& field = letter == 'p' ? path : letter == 'i' ? inode : dentry;
    field = read_field(stream, format.separators);
    if (std::ferror(stream)) tool::fail("Unexpected err reading ", fieldName(letter), " of entry ", count);
    if (field.empty()) return false;
  }
  add_triple_entry(qm_url_to_path_or_exit(path), inode, dentry, list);
  return true;
}

bool hasMore(std::FILE* stream, int count) {
  if (std::ungetc(std::getc(stream), stream) != EOF) return true;
  if (std::ferror(stream)) tool::fail(" ERROR on file - input, ", count, " triples found.\n Giving up, no action");
  trace(2, " Reached EOF of file - input, ", count, " stdin triples added.");
  return false;
}

}  // namespace

std::string describe(const masterlist_entry& entry) {
  return text::cat(entry.path, " inode:", entry.inode, " dentry:", entry.dentry);
}

std::int64_t parse_number_or_exit(const std::string& text, std::string_view field) {
  const auto number = wholeNumber(text);
  if (!number) tool::fail("Invalid value, field ", field, " has value ", text, " which is not a number ");
  return *number;
}

void add_triple_entry(const std::string& path, const std::string& inode, const std::string& dentry,
                      masterlist_type& list) {
  const masterlist_entry entry{path, parse_number_or_exit(inode, "inode number"),
                               parse_number_or_exit(dentry, "dentry number ")};
  if (entry.dentry == 0)
    return trace(2, "masterlist entry  not created, dentry zero, masterlist size still ", list.size());
  trace(2, "masterlist entry ", list.size(), ": adding ", describe(entry));
  list.push_back(entry);
}

void read_triples(masterlist_type& list, std::FILE* stream, const ListFormat& format) {
  int count = 0;
  while (hasMore(stream, count) && readEntry(list, stream, format, count)) ++count;
  trace(2, "Reached end of file, ", count, " triples added.");
}
