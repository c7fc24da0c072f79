#include "import/srcload/source_tree.h"

#include <algorithm>
#include <fstream>

#include "common/options/tool_failure.h"

namespace {

std::string relativePath(const std::string& line, const std::string& prefix) {
  const auto isName = [](const std::string& part) { return !part.empty() && part != "." && part != ".."; };
  if (!line.starts_with(prefix) || !std::ranges::all_of(text::split(line.substr(prefix.size()), '/'), isName)) {
    throw ToolFailure("Source file '", line, "' is not a plain path below '", prefix, "'.");
  }
  return line.substr(prefix.size());
}

}  // namespace

void storeSourceTree(TreeStore& store, const std::string& importDir, const std::string& fileList) {
  const std::string sourceRoot(QMFileInfo::sourceMediaPath);
  store.ensureDirectoryPath(sourceRoot);

  const std::string prefix = importDir.ends_with('/') ? importDir : importDir + '/';
  std::ifstream lines(fileList);
  if (!lines) throw ToolFailure("Failed to open '", fileList, "' for reading.");
  for (std::string line; std::getline(lines, line);) {
    if (line == importDir || line == prefix) continue;
    const SourceFile source(line);
    const std::string relative = relativePath(line, prefix);
    store.store(source, text::cat(sourceRoot, '/', relative), relative);
  }
  if (lines.bad()) throw ToolFailure("Failed to read '", fileList, "'.");
}
