#include "service/recipes/stack_data.h"

#include <map>
#include <sstream>

#include "common/vocabulary/stackdefs.h"
#include "libqmrepo/attributes/summaries.h"
#include "libqmrepo/files/dentries.h"

namespace {

std::optional<std::int64_t> summarisedSize(const StackData& stack, const char* attribute, std::string_view failed) {
  for (const auto& row :
       stack.request.list<QMFilterSummary>(failed, getExtendedAttributeSummary, stack.familyID, attribute)) {
    if (row.filter == stack.data) return row.summary.totalSize;
  }
  return std::nullopt;
}

}  // namespace

StackSubject subjectOf(std::string_view instruction) {
  using enum StackSubject;
  static const std::map<std::string_view, StackSubject> kSubjects{
      {StackInitializeStack, ServerRoles},
      {StackAddPathname, Pathname},
      {StackRemovePathname, Pathname},
      {StackBlueprintPathname, Pathname},
      {StackAddPackageID, Package},
      {StackRemovePackageID, Package},
      {StackBlueprintPackageID, Package},
      {StackAddPackageGroup, PackageGroup},
      {StackRemovePackageGroup, PackageGroup},
      {StackAddFiletype, Filetype},
      {StackRemoveFiletype, Filetype},
      {StackAddFileID, File},
      {StackRemoveFileID, File},
      {StackBlueprintFileID, File},
      {StackAddApplicationID, Application},
  };
  if (const auto found = kSubjects.find(instruction); found != kSubjects.end()) return found->second;
  if (instruction == StackAddPackageName || instruction == StackRemovePackageName) {
    throw badRequest(text::cat("Unsupported stack instruction '", instruction, "'. "));
  }
  throw badRequest(text::cat("Invalid stack instruction '", instruction, "' supplied. "));
}

int stringToInt(const std::string& text) {
  int number = 0;
  return std::istringstream(text) >> number ? number : 0;
}

std::string failedToGetData(std::string_view kind, int id) {
  return text::cat(": Failed to get data for ", kind, " (id = ", id, ").");
}

int StackData::id(std::string_view kind) const {
  const int number = stringToInt(data);
  checkArgument(number > 0, text::cat("Invalid (bad ", kind, " ID) stack data. "));
  return number;
}

std::optional<int> StackData::fileOfPath() const {
  constexpr int kAnyPackage = 0;
  return firstOf(request.list<int>(text::cat(": Failed to find pathname '", data, "' in ", family()), getFileIDofPath,
                                   familyID, data, kAnyPackage));
}

std::optional<QMFileInfo> StackData::file(int fileID) const {
  return firstOf(request.list<QMFileInfo>(text::cat(": Failed to get file info for file (id = ", fileID, ")."),
                                          getQMFileInfoForFileID, fileID));
}

std::optional<QMAppInfo> StackData::application(int applicationID) const {
  return firstOf(request.list<QMAppInfo>(failedToGetData("application", applicationID), getAppInfo, applicationID));
}

std::optional<std::int64_t> StackData::packageGroupSize() const {
  return summarisedSize(*this, PackageGroupEAName, ": Failed to get package group data.");
}

std::optional<std::int64_t> StackData::filetypeSize() const {
  return summarisedSize(*this, FiletypeEAName, ": Failed to get filetype data.");
}

std::string StackData::family() const { return text::cat("family (id = ", familyID, ")."); }
