// The commands that make a package and put files into it. Each prints the id of what it made.
#include "shell/catalogue/package_options.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/polling.h"

namespace {

using Data = PackageOptionData;

int buildTimeOf(const Data& options) {
  if (options.buildTime) return *options.buildTime;
  const auto now = static_cast<int>(currentTimeSeconds());
  printError("No buildtime provided for 'add package' operation.Using current time ", now, '.');
  return now;
}

int addPackageCommand(ShellSession& session, const Data& options) {
  const auto created = session.callChecked(text::cat("Unable to create new package '", options.packageName, '\''),
                                           &Vux::newPackage, *options.familyId, options.distributionId, options.osName,
                                           options.packageName, options.version, options.release, options.arch,
                                           options.packager, options.vendor, options.buildHost, buildTimeOf(options));
  printLine(created.id);
  return 0;
}

int transferFileToPackage(ShellSession& session, const Data& options, std::string_view verb, auto operation) {
  const int packageId = *options.packageId;
  const std::string failure = text::cat("Unable to ", verb, " file id ", options.fileId, " to package id ", packageId);
  printLine(session.call(failure, operation, packageId, options.fileId).id);
  return 0;
}

int copyFileToPackageCommand(ShellSession& session, const Data& options) {
  return transferFileToPackage(session, options, "copy", &Vux::copyFileToPackage);
}

int moveFileToPackageCommand(ShellSession& session, const Data& options) {
  return transferFileToPackage(session, options, "move", &Vux::moveFileToPackage);
}

Option<Data> requiredText(std::string name, std::string shortName, std::string description, std::string Data::*field) {
  return Option(std::move(name), std::move(shortName), std::move(description), field, NonEmptyText{}).required();
}

const std::vector kAddPackageOptions = {
    kPackageFamilyId.required(),
    Option("distid", "D", "distribution id number", &Data::distributionId, positiveId("distribution id")).required(),
    kPackageName.required(),
    requiredText("packageversion", "v", "package version", &Data::version),
    requiredText("packagerelease", "r", "package release", &Data::release),
    requiredText("packagearch", "a", "package arch", &Data::arch),
    requiredText("osname", "o", "operating system name", &Data::osName),
    requiredText("packager", "P", "packager", &Data::packager),
    requiredText("vendor", "V", "vendor", &Data::vendor),
    requiredText("buildhost", "b", "build host", &Data::buildHost),
    Option("buildtime", "B", "build time", &Data::buildTime, Number{}),
};

const Option kFileId("fileid", "f", "file (dentry) id number", &Data::fileId, positiveId("file id"));
const Option kToPackageId("topackageid", "p", "package id number ", &Data::packageId, positiveId("package id"));
const std::vector kFileToPackageOptions = {kFileId.valueName("package id number").required(),
                                           kToPackageId.valueName("package id number").required()};

const CommandGroup<Data> kCommands = {
    {.verb = "add",
     .noun = "package",
     .options = kAddPackageOptions,
     .help = {.lines = {"Creates a new package in the specified distribution and family."}},
     .run = addPackageCommand},
    {.verb = "copy",
     .noun = "filetopackage",
     .options = kFileToPackageOptions,
     .help = {.lines = {"Copies a file (dentry) from one package to another,",
                        "creating a new file (dentry) identical to the original.", "The 'from' package is unchanged.",
                        "See also: qmsh move filetopackage. ", "See also: qmsh print packages. "}},
     .run = copyFileToPackageCommand},
    {.verb = "move",
     .noun = "filetopackage",
     .options = kFileToPackageOptions,
     .help = {.lines = {"Moves a file (dentry) from one package to another.",
                        "The 'from' package no longer contains the file.", "See also: qmsh copy filetopackage. ",
                        "See also: qmsh print packages. "}},
     .run = moveFileToPackageCommand},
};

}  // namespace
