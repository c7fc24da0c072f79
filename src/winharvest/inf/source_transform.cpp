#include "winharvest/inf/source_transform.h"

#include <algorithm>

#include "winharvest/base/disk.h"
#include "winharvest/inf/import_inf_file.h"
#include "winharvest/inf/line_filter.h"

namespace {

using text::cat;

constexpr std::int32_t kFirstDiskId = 1000;
constexpr std::int32_t kUnknownSize = 1024;

bool IsSourceDisksFilesHeader(std::string_view line) {
  return line.starts_with("[SourceDisksFiles") && line.find(']') != line.npos;
}

std::string EchoInfFileAndStripSourceDisksFilesSection(std::string_view bytes) {
  bool stripping = false;
  return filterLines(bytes, [&](std::string_view line) {
    if (line.starts_with('[')) stripping = IsSourceDisksFilesHeader(line);
    return !stripping;
  });
}

std::string diskPath(std::string_view targetPath) {
  const std::string_view top = targetPath.substr(0, targetPath.find('/'));
  const bool isSystem = text::equalsIgnoringCase(top, "windows");
  return withBackslashes(isSystem ? cat("/i386", targetPath.substr(top.size())) : joinPath("", targetPath));
}

/// Numbers the target directories as source disks, puts those numbers into the map and returns their section.
std::string AssignSourceDiskIds(CopiedFiles& map) {
  std::string section = "\r\n[SourceDisksNames]\r\n";
  std::map<std::string, std::int32_t, LessIgnoringCase> ids;
  for (MapFileNameToDestDirId& file : map) {
    const auto [disk, isNew] = ids.try_emplace(file.targetPath, kFirstDiskId + ids.size());
    file.dirId = disk->second;
    if (isNew) section += cat(file.dirId, " = \"Dizedared Node\",WIN51,0,\"", diskPath(file.targetPath), "\"\r\n");
  }
  return section;
}

std::string ProcessSourceDisksFilesLine(const InfLine& line, const CopiedFiles& map) {
  const auto name = line.field(0);
  if (!name) return "";
  const auto copied = std::ranges::find_if(
      map, [&](const MapFileNameToDestDirId& file) { return text::equalsIgnoringCase(file.sourceFileName, *name); });
  const std::string place =
      copied != map.end() ? cat(copied->dirId, ',') : cat(line.integer(1).value_or(1), ',', line.field(2).value_or(""));
  return cat(*name, " = ", place, ',', line.integer(3).value_or(kUnknownSize), "\r\n");
}

std::string GenerateSourceDisksFilesSection(const InfFile& inf, const CopiedFiles& map) {
  std::string section = "\r\n[SourceDisksFiles]\r\n";
  if (inf.hasSection("SourceDisksFiles")) {
    for (const InfLine& line : inf.lines("SourceDisksFiles")) section += ProcessSourceDisksFilesLine(line, map);
  } else {
    for (const auto& file : map) section += cat(file.sourceFileName, " = ", file.dirId, ",,", kUnknownSize, "\r\n");
  }
  return section + "\r\n";
}

std::string sedSubstitution(const MapFileNameToDestDirId& file, bool wide) {
  const auto literally = [&](std::string_view name, std::string_view special) {
    std::string out;
    for (const char& c : name) out += cat(escaped({&c, 1}, special, '\\'), wide ? "\\x00" : "");
    return out;
  };
  return cat("s/", literally(file.sourceFileName, ".*[]^$\\/"), '/', literally(file.targetFileName, "\\&/"), "/i\n");
}

std::string GenerateSedScript(CopiedFiles map, bool wide) {
  std::erase_if(map,
                [](const auto& file) { return text::equalsIgnoringCase(file.sourceFileName, file.targetFileName); });
  // Longest first, since one name may be a part of another.
  std::ranges::stable_sort(map, {}, [](const auto& file) { return file.sourceFileName.size(); });
  std::ranges::reverse(map);
  std::string script;
  for (const auto& file : map)
    script += cat(wide ? "# " + sedSubstitution(file, false) : "", sedSubstitution(file, wide));
  return script;
}

std::string shellQuoted(std::string_view path) {
  return cat('\'', text::replaceAll(withSlashes(path), "'", "'\\''"), '\'');
}

std::string CreateSedShellScript(std::string_view beside) {
  using std::filesystem::perms;
  std::string script = disk::placeFor(cat(beside.substr(0, beside.rfind('/') + 1), "qmsed.sh"));
  disk::write(script, "#! /bin/sh\n");
  permissions(script, perms::owner_exec | perms::group_exec | perms::others_exec, std::filesystem::perm_options::add);
  return script;
}

void TransformInfSourcePaths(const std::string& source, const std::string& output, const std::string& shellScript,
                             const Architecture& architecture) {
  const auto bytes = disk::read(source);
  if (!bytes) return;
  const bool wide = bytes->starts_with(kByteOrderMark);
  ImportInfFile inf(architecture);
  inf.LoadFile(source);
  FilePaths unused;
  CopiedFiles map = inf.ProcessCopyFiles(unused);

  std::string transformed = inf.isLoaded() ? EchoInfFileAndStripSourceDisksFilesSection(*bytes) : *bytes;
  if (!map.empty()) {
    std::string sections = AssignSourceDiskIds(map);
    sections += GenerateSourceDisksFilesSection(inf.file(), map);
    transformed += wide ? widen(sections) : sections;
  }
  source == output ? disk::replace(output, transformed) : disk::write(output, transformed);

  const std::string substitutions = GenerateSedScript(std::move(map), wide);
  if (substitutions.empty() || !endsWithIgnoringCase(output, ".inf") || withoutSuffix(output).empty()) return;
  const std::string sedScript = withoutSuffix(output) + ".sed";
  disk::write(sedScript, substitutions);
  disk::append(shellScript, cat("/bin/sed --in-place -f ", shellQuoted(sedScript), ' ', shellQuoted(output), "\nrm -f ",
                                shellQuoted(sedScript), '\n'));
}

}  // namespace

void TransformSourcePathsForInfFileOrDir(const std::string& path, const std::string& output,
                                         const Architecture& architecture) {
  if (disk::isFile(path)) {
    if (!output.empty()) TransformInfSourcePaths(path, output, CreateSedShellScript(output), architecture);
    return;
  }
  const std::string shellScript = CreateSedShellScript(path);
  for (const std::string& name : disk::list(path, ".inf")) {
    const std::string inf = joinPath(path, name);
    TransformInfSourcePaths(inf, inf, shellScript, architecture);
  }
}
