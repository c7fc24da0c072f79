#include "winharvest/workspace.h"

#include "common/text.h"

namespace fs = std::filesystem;

void Workspace::put(std::string_view name, std::string_view bytes) const {
  fs::create_directories((folder_ / name).parent_path());
  writeFile(path(name), bytes);
}

void Workspace::putCabinet(std::string_view name, const Files& members) const {
  std::vector<std::string> command{"gcab", "-cz", "../packed"};
  for (const auto& [member, bytes] : members) {
    put("members/" + member, bytes);
    command.push_back(member);
  }
  tool(command, "members");
  // The names alone are changed: compressed data holds a "@@" now and then, too.
  std::string cabinet = get("packed");
  for (const auto& [member, bytes] : members) {
    const std::string stored = text::replaceAll(member, "/", "\\");
    cabinet.replace(cabinet.find(stored + '\0'), stored.size(), text::replaceAll(stored, "@@", ".."));
  }
  put(name, cabinet);
}

void Workspace::putCompressed(std::string_view name, std::string_view bytes) const {
  put("plain", bytes);
  fs::remove(path("plain_"));
  tool({"mscompress", "plain"});
  put(name, get("plain_"));
}

std::string Workspace::tool(std::vector<std::string> arguments, std::string_view directory,
                            std::string_view input) const {
  // The folder is their home too: the hive tools leave a file of history in theirs.
  const Captured result = capture(
      {.arguments = arguments, .environment = {{"HOME", folder_.path()}}, .directory = folder_ / directory}, input);
  EXPECT_EQ(result.status, 0) << arguments.front() << ": " << result.errors;
  return result.output;
}

Captured Workspace::harvest(std::string_view words) const {
  std::vector<std::string> arguments = text::words(words);
  arguments.insert(arguments.begin(), programPath("winharvest"));
  return capture({.arguments = arguments, .directory = folder_.path()});
}

std::vector<std::string> Workspace::namesIn(std::string_view archive) const {
  return text::words(tool({"cpio", "-t"}, ".", tool({"gzip", "-dc"}, ".", get(archive))), "\n");
}

Workspace::Files Workspace::filesIn(std::string_view archive) const {
  const TemporaryDirectory unpacked;
  tool({"cpio", "-id", "--no-absolute-filenames"}, unpacked.path().string(), tool({"gzip", "-dc"}, ".", get(archive)));
  return filesBelow(unpacked.path());
}

Workspace::Files Workspace::filesBelow(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    if (entry.is_regular_file()) files[entry.path().lexically_relative(directory)] = readFile(entry);
  }
  return files;
}

void poke(std::string& bytes, std::size_t offset, std::uint32_t number, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes.at(offset + i) = static_cast<char>(number >> 8 * i);
}
