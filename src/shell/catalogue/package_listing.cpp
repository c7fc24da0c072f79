// print packages and find source: tables of packages, with their details and files if asked for.
#include <map>

#include "shell/catalogue/lookups.h"
#include "shell/catalogue/package_options.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

void sortFiles(std::vector<FileRecord>& files, FileOrder order) {
  switch (order) {
    case FileOrder::ById: std::ranges::stable_sort(files, {}, &FileRecord::fileId); break;
    case FileOrder::BySize: std::ranges::stable_sort(files, std::greater(), &FileRecord::size); break;
    case FileOrder::ByPath: std::ranges::stable_sort(files, {}, &FileRecord::pathname); break;
    case FileOrder::ByBaseName: std::ranges::stable_sort(files, {}, &FileRecord::baseName); break;
  }
}

void printPackageFiles(ShellSession& session, int packageId, FileOrder order) {
  const std::string failure = text::cat(kDetailIndent, "Unable to get files for package ", packageId);
  auto files = recordsOf(session.call(failure, &Vux::getFilesForPackage, packageId), toFileRecord);
  session.releaseResponses();  // Or a whole family's files would pile up.
  if (files.empty()) return;
  sortFiles(files, order);
  const Columns table{.columns = {{"fileid", 6}, {"path", 32}, {"uid", 5}, {"gid", 5}, {"size", 9}},
                      .indent = kDetailIndent};
  table.printHeader();
  for (const FileRecord& file : files) table.printRow(file.fileId, file.pathname, file.uid, file.gid, file.size);
}

void printPackageDetails(const PackageRecord& package) {
  printDetail("Family", package.familyid);
  printDetail("Distribution", package.distid);
  printDetail("Packager", package.packager);
  printDetail("Vendor", package.vendor);
  printDetail("Build Host", package.buildhost);
  printDetail("Build Time", ctimeText(package.buildtime));
  printDetail("Last Modifier", package.lmb);
  printDetail("Modified", ctimeText(package.lmd));
}

int printPackageList(ShellSession& session, const PackageOptionData& options, std::vector<PackageRecord> packages) {
  if (packages.empty()) fail("No Packages are accessible. ");
  std::ranges::sort(packages, {}, &PackageRecord::id);
  const Columns table{{{"id", 6}, {"name", 16}, {"version", 12}, {"arch", 7}, {"os", 8}, {"group", 24}}};
  table.printHeader();
  for (const PackageRecord& package : packages) {
    table.printRow(package.id, package.name, package.version, package.arch, package.os, package.group);
    if (options.full) printPackageDetails(package);
    if (options.listFiles) session.attempt([&] { printPackageFiles(session, package.id, options.sortFiles); });
  }
  return 0;
}

std::vector<PackageRecord> selectPackages(ShellSession& session, const PackageOptionData& options) {
  if (options.packageId) return getIdentifiedPackages(session, *options.packageId, "");
  if (!options.packageName.empty()) return getIdentifiedPackages(session, -1, options.packageName);
  if (options.familyId) return getPackagesForFamily(session, *options.familyId);
  fail("familyID is a required option. ");
}

int printPackagesCommand(ShellSession& session, const PackageOptionData& options) {
  return printPackageList(session, options, selectPackages(session, options));
}

int findSourceCommand(ShellSession& session, const PackageOptionData& options) {
  const auto response = session.call(text::cat("Unable to retrieve source package for family ", *options.familyId),
                                     &Vux::getSourcePackageForFamily, *options.familyId);
  return printPackageList(session, options, recordsOf(response.packages, toPackageRecord));
}

void handleSortFiles(PackageOptionData& options, const OptionArgument& argument) {
  const std::map<std::string, FileOrder> orders = {{"byid", FileOrder::ById},
                                                   {"bysize", FileOrder::BySize},
                                                   {"bypath", FileOrder::ByPath},
                                                   {"bybasename", FileOrder::ByBaseName}};
  if (!orders.contains(argument.text)) {
    argument.refuse(R"(--sortfiles= possible sorts are bysize  bypath bybasename  byid , not "{text}".)");
  }
  options.sortFiles = orders.at(argument.text);
  options.listFiles = true;
}

std::vector<std::string> listingHelp(const std::vector<std::string>& onSelection) {
  std::vector<std::string> lines = {"--full adds full details about the package to the output.",
                                    "If --listfiles is provided then the files (dentries) for each",
                                    "  package are listed. By default sorted by file id.",
                                    "If --sortfile=bysize is provided then the listed files are ",
                                    "  sorted by file size and --listfiles is assumed present. ",
                                    "If --sortfile=bypath is provided then the listed files are ",
                                    "  sorted by file pathname and --listfiles is assumed present. ",
                                    "If --sortfile=bybasename is provided then the listed files are ",
                                    "  sorted by file basename and --listfiles is assumed present. ",
                                    "If --sortfile=byid is provided then the listed files are ",
                                    "  sorted by file id (the same sort as the default) ",
                                    "  and --listfiles is assumed present."};
  lines.insert(lines.begin() + 1, onSelection.begin(), onSelection.end());
  return lines;
}

const Option kPackageId("packageid", "p", "package id number", &PackageOptionData::packageId, positiveId("package id"));
const Option kFull("full", "f", "list all data fields", &PackageOptionData::full);
const Option kListFiles("listfiles", "L", "Turns on printing of the files in a package", &PackageOptionData::listFiles);
const Option<PackageOptionData> kSortFiles("sortfiles", "S", "Chooses sort order of files in a package",
                                           handleSortFiles);

const CommandGroup<PackageOptionData> kCommands = {
    {.verb = "find",
     .noun = "source",
     .options = {kFull, kPackageFamilyId.required(), kListFiles, kSortFiles},
     .help = {.lines = listingHelp({})},
     .run = findSourceCommand},
    {.verb = "print",
     .noun = "packages",
     .options = {kPackageId, kPackageName, kFull, kPackageFamilyId, kListFiles, kSortFiles},
     .help = {.lines =
                  listingHelp({"If both --packageid and --packagename provided  then --packagename", "is ignored."})},
     .run = printPackagesCommand},
};

}  // namespace
