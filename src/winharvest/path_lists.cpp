#include "winharvest/path_lists.h"

#include <algorithm>

#include "common/paths.h"
#include "winharvest/base/disk.h"
#include "winharvest/base/file_paths.h"
#include "winharvest/base/progress.h"
#include "winharvest/registry/registry_tree.h"

namespace {

using Lines = std::vector<std::string>;

/// Every file directly in one of these is kept.
constexpr std::string_view kKeptDirectories[] = {
    "/sysprep",
    "/windows/cluster",
    "/windows/inf",
    "/windows/system32/setup",
    "/windows/system32/drivers",
    "/windows/system32/wbem",
    "/windows/system32/wbem/performance",
    "/windows/winsxs",
};

constexpr struct {
  std::string_view directory;
  std::string_view names;
} kKeptFiles[] = {
    {"/windows/apppatch", "apphelp.sdb apph_sp.sdb drvmain.sdb msimain.sdb sysmain.sdb"},
    {"/windows/system32",
     "aelupsvc.dll alg.exe catsrv.dll catsrvps.dll catsrvut.dll clbcatq.dll clbcatex.dll clussprt.dll colbact.dll "
     "comaddin.dll comclust.dll comrepl.dll comsnap.dll comsvcs.dll comuid.dll dcomcnfg.exe dmadmin.exe dmserver.dll "
     "dmutil.dll ersvc.dll icaapi.dll iedkcs32.dll ipconfig.exe more.com mqsec.dll mqutil.dll mscoree.dll "
     "mscorier.dll mscories.dll msdtc.exe msdtclog.dll msdtcprf.h msdtcprf.ini msdtcprx.dll msdtctm.dll msdtcuiu.dll "
     "msnsspc.dll mstlsapi.dll mtxclu.dll mtxdm.dll mtxex.dll mtxlegih.dll mtxoci.dll netfxperf.dll ntprint.dll "
     "psbase.dll pstorsvc.dll rasadhlp.dll regsvc.dll schedsvc.dll seclogon.dll shimeng.dll shsvcs.dll smlogsvc.exe "
     "stclient.dll termsrv.dll trkwks.dll vbscript.dll wshom.ocx wuaueng.dll wuaueng1.dll wuauserv.dll xolehlp.dll "
     "net.exe"},
    {"/windows/temp", "spupdsvc.exe"},
    {"/windows/syswow64", "net.exe resrcmon.exe"},
};

bool FKeepSpecificFiles(std::string_view path) {
  static const NameSet keptFiles = [] {
    NameSet files;
    for (const auto& [directory, names] : kKeptFiles) {
      for (const std::string& name : text::words(names)) files.insert(joinPath(directory, name));
    }
    return files;
  }();
  return keptFiles.contains(path);
}

bool IsInSpecificDirectories(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash != path.npos && std::ranges::count(kKeptDirectories, path.substr(0, slash)) > 0;
}

/// The repository has these characters in their URL form.
std::string ConvertSpecialCharsIfNeeded(std::string_view path) {
  return text::replaceAll(text::replaceAll(text::replaceAll(path, " ", "%20"), "(", "%28"), ")", "%29");
}

/// Says which list cannot be opened, for without it the run writes an empty output and still ends with 0.
bool FLoadFiles(const std::string& list, RegistryTree& tree) {
  const auto lines = disk::readLines(list);
  if (!lines) {
    reportFailure(text::cat("cannot open the reference list ", list));
    return false;
  }
  for (const std::string& line : *lines) {
    if (!line.starts_with('/')) break;
    tree.EnsurePath(ConvertSpecialCharsIfNeeded(line.substr(1)));
  }
  return true;
}

bool FLoadLookupTree(const ReferenceLists& references, RegistryTree& tree) {
  const std::string installed =
      paths::installed(text::cat("share/tessarin/w2k3r2sp2-standard-", references.architecture.isI386() ? "32" : "64"));
  return FLoadFiles(references.repFile.empty() ? installed + ".rep" : references.repFile, tree) &&
         FLoadFiles(references.dirsFile.empty() ? installed + ".dirs" : references.dirsFile, tree);
}

HashTable LoadFilePaths(const Lines& lines) {
  HashTable table;
  for (const std::string& line : lines) {
    const std::string path = text::lower(withSlashes(line));
    table.Set({path.substr(path.starts_with("c:") ? 2 : 0)});
  }
  return table;
}

HashTable ComputeCommonFilePaths(const HashTable& base, const HashTable& target) {
  HashTable common;
  for (const FilePathEntry* entry : base.entries()) {
    const std::string& path = entry->key;
    if (FKeepSpecificFiles(path) || IsInSpecificDirectories(path) || target.FContains(path)) common.Set(*entry);
  }
  return common;
}

void EmitMixedCaseFilePathsToFile(RegistryTree& trueCase, const HashTable& paths, const std::string& output) {
  std::string lines;
  for (const FilePathEntry* entry : paths.entries()) {
    const RegistryNode* node = trueCase.EnsurePath(entry->key.substr(1));
    if (node) lines += text::cat('/', node->GetFullPath(), '\n');
  }
  disk::write(output, lines);
}

/// The length of what stands before the path; nothing for a line without a file id.
std::optional<std::size_t> CountFileIdAndPrefix(std::string_view line) {
  constexpr std::string_view kScheme = "file://";
  const std::size_t bar = line.find('|');
  if (bar == line.npos) return std::nullopt;
  return bar + 1 + (startsWithIgnoringCase(line.substr(bar + 1), kScheme) ? kScheme.size() : 0);
}

void GenerateMixedCaseRepoFile(RegistryTree& trueCase, const Lines& input, const std::string& output) {
  RegistryTree written;
  std::string lines;
  for (const std::string& line : input) {
    const auto start = CountFileIdAndPrefix(line);
    if (!start || line[*start] != '/') continue;
    const std::string path = line.substr(*start + 1);
    const RegistryNode* node = trueCase.EnsurePath(path);
    if (!node || written.QueryPath(path)) continue;
    written.EnsurePath(path);
    lines += text::cat(line.substr(0, *start), '/', node->GetFullPath(), '\n');
  }
  disk::write(output, lines);
}

/// `keyOf` gives an empty key for a line that is to be ignored.
HashTable LoadTable(const std::string& listing, std::string (*keyOf)(const std::string& line)) {
  HashTable table;
  for (const std::string& line : disk::readLines(listing).value_or(Lines())) table.Set({keyOf(text::lower(line))});
  return table;
}

std::string ProcessComputedTableLine(const std::string& line) {
  const auto fields = text::split(line, ':');
  return fields.size() < 4 ? "" : text::cat(fields[1], '/', fields[2]);
}

std::string ProcessActualTableLine(const std::string& line) { return line.size() > 2 ? line.substr(2) : ""; }

}  // namespace

void IntersectFilePaths(const ReferenceLists& references, const std::string& baseList, const std::string& targetList,
                        const std::string& output) {
  const auto baseLines = disk::readLines(baseList);
  const auto targetLines = disk::readLines(targetList);
  if (!baseLines || !targetLines) return;
  RegistryTree trueCase;
  if (!FLoadLookupTree(references, trueCase)) return disk::write(output, "");
  const HashTable common = ComputeCommonFilePaths(LoadFilePaths(*baseLines), LoadFilePaths(*targetLines));
  EmitMixedCaseFilePathsToFile(trueCase, common, output);
}

void ProcessLCRepoFile(const ReferenceLists& references, const std::string& input, const std::string& output) {
  const auto inputLines = disk::readLines(input);
  if (!inputLines || output.empty()) return;
  RegistryTree trueCase;
  if (!FLoadLookupTree(references, trueCase)) return disk::write(output, "");
  GenerateMixedCaseRepoFile(trueCase, *inputLines, output);
}

bool FReconcileFilePaths(const std::string& computedListing, const std::string& actualListing,
                         const std::string& reportDirectory) {
  const HashTable computed = LoadTable(computedListing, ProcessComputedTableLine);
  const HashTable actual = LoadTable(actualListing, ProcessActualTableLine);
  std::string matching;
  std::string missing;
  std::string missingInCache;
  for (const FilePathEntry* entry : computed.entries()) {
    if (actual.FContains(entry->key)) matching += entry->key + '\n';
  }
  for (const FilePathEntry* entry : actual.entries()) {
    if (computed.FContains(entry->key)) continue;
    (entry->key.find("dllcache") == std::string::npos ? missing : missingInCache) += entry->key + '\n';
  }
  const auto report = [&](std::string_view name, std::string_view lines) {
    // Others may write to that directory, so whatever has the name already is replaced and never followed.
    TemporaryFile file("qmt", reportDirectory);
    file.descriptor().write(lines);
    file.keepAs(joinPath(reportDirectory, name), 0644);
  };
  report("MatchPaths.txt", matching);
  report("MissingPaths.txt", missing);
  report("MissingPathsInDllCache.txt", missingInCache);
  return missing.empty() && missingInCache.empty() && computed.CElem() == actual.CElem();
}
