#include "winharvest/base/file_paths.h"

#include <algorithm>

#include "winharvest/base/strings.h"

namespace {

constexpr int kBuckets = 997;

bool sameTarget(const FilePathEntry& a, const FilePathEntry& b) {
  return a.targetPath && b.targetPath && text::equalsIgnoringCase(*a.targetPath, *b.targetPath);
}

std::string mapEntry(const FilePathEntry& entry) {
  std::string xml = "\t<MapEntry>\n";
  if (entry.sourcePath && !entry.sourcePath->empty()) xml += namedXmlTag(2, "SourcePath", "sp", *entry.sourcePath);
  xml += namedXmlTag(2, "SourceFileName", "s", entry.sourceFileName());
  xml += namedXmlTag(2, "TargetPath", "p", entry.targetPath.value_or(""));
  if (!text::equalsIgnoringCase(entry.targetFileName(), entry.sourceFileName())) {
    xml += namedXmlTag(2, "TargetFileName", "d", entry.targetFileName());
  }
  if (!entry.securityDescriptor.empty()) xml += namedXmlTag(2, "SecurityDescriptor", "d", entry.securityDescriptor);
  return xml + "\t</MapEntry>\n";
}

}  // namespace

std::string_view FilePathEntry::sourceFileName() const { return TrailingFileName(key); }
std::string_view FilePathEntry::targetFileName() const {
  return TrailingFileName(targetName.empty() ? key : targetName);
}

void HashTable::Set(FilePathEntry entry) {
  if (entry.key.empty()) return;
  const auto [position, isNew] = positions_.try_emplace(text::lower(entry.key), entries_.size());
  if (isNew) return entries_.push_back(std::move(entry));
  FilePathEntry& stored = entries_[position->second];
  if (entry.targetPath) stored.targetPath = entry.targetPath;
  if (!entry.targetName.empty()) stored.targetName = entry.targetName;
  if (!entry.securityDescriptor.empty()) stored.securityDescriptor = entry.securityDescriptor;
  if (entry.sourcePath) stored.sourcePath = entry.sourcePath;
}

const FilePathEntry* HashTable::FindKey(std::string_view key) const {
  const auto position = positions_.find(text::lower(key));
  return position == positions_.end() ? nullptr : &entries_[position->second];
}

std::vector<const FilePathEntry*> HashTable::entries() const {
  std::vector<std::pair<int, const FilePathEntry*>> byBucket;
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    byBucket.emplace_back(ComputeHashIndex(entry->key), &*entry);
  }
  std::ranges::stable_sort(byBucket, {}, [](const auto& pair) { return pair.first; });
  std::vector<const FilePathEntry*> ordered;
  ordered.reserve(byBucket.size());
  for (const auto& [bucket, entry] : byBucket) ordered.push_back(entry);
  return ordered;
}

const FilePathEntry* HashTable::findFile(std::string_view name) const {
  const FilePathEntry* first = nullptr;
  for (const FilePathEntry& entry : entries_) {
    if (!text::equalsIgnoringCase(entry.sourceFileName(), name)) continue;
    if (!first || ComputeHashIndex(entry.key) <= ComputeHashIndex(first->key)) first = &entry;
  }
  return first;
}

int HashTable::ComputeHashIndex(std::string_view key) {
  int index = 0;
  for (const signed char c : text::lower(key)) index = (index + c + kBuckets) % kBuckets;
  return index;
}

void FilePaths::AddPath(const FilePathEntry& entry) {
  for (HashTable& table : tables_) {
    const FilePathEntry* stored = table.FindKey(entry.key);
    if (!stored) return table.Set(entry);
    if (!entry.targetPath || sameTarget(*stored, entry)) return;
  }
}

void FilePaths::MergeFilePathsList(const FilePaths& other) {
  for (const FilePathEntry* entry : other.entries()) AddPath(*entry);
}

std::optional<std::string_view> FilePaths::GetTargetFileName(std::string_view key) const {
  const FilePathEntry* entry = primary().FindKey(key);
  return entry ? std::optional(entry->targetFileName()) : std::nullopt;
}

std::size_t FilePaths::CElem() const {
  std::size_t count = 0;
  for (const HashTable& table : tables_) count += table.CElem();
  return count;
}

std::vector<const FilePathEntry*> FilePaths::entries() const {
  std::vector<const FilePathEntry*> all;
  for (const HashTable& table : tables_) std::ranges::copy(table.entries(), std::back_inserter(all));
  return all;
}

std::string FilePaths::DumpAllXmlPaths() const {
  std::string xml;
  for (const FilePathEntry* entry : entries()) xml += mapEntry(*entry);
  return xml.empty() ? "" : text::cat("<MapFile>\n", xml, "</MapFile>\n");
}

std::string FilePaths::DumpAllPaths() const {
  std::string lines;
  for (const FilePathEntry* entry : entries()) {
    lines += text::cat(entry->sourceFileName(), ":/", entry->targetPath.value_or(""), ':',
                       entry->targetPath ? entry->targetFileName() : "", ':', entry->securityDescriptor, '\n');
  }
  return lines;
}

std::string FilePaths::DumpPrimaryKey() const {
  std::string lines;
  for (const FilePathEntry* entry : primary().entries()) lines += text::cat(entry->sourceFileName(), "\r\n");
  return lines;
}

void AddPathWrapper(FilePathEntry file, FilePaths& paths) {
  if (file.targetPath) file.key = joinPath(*file.targetPath, file.key);
  if (!climbsOut(file.key) && !climbsOut(file.targetName)) paths.AddPath(file);
}
