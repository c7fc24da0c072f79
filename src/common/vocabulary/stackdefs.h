// The vocabulary of recipes: the names of the well-known extended attributes, and the stack instructions.
//
// These texts are stored in the repository and travel in requests, so none of them may ever change. A stack
// specification is a keyword, ":" and data. Nothing in it is trimmed or quoted, and case matters.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char FiletypeEAName[] = "qm.filetype";
inline constexpr char PackageGroupEAName[] = "qm.packagegroup";
inline constexpr char PackageDepEAName[] = "qm.packagedep";
inline constexpr char RecipeNotesEAName[] = "qm.recipenotes";
/// A recipe has one attribute of this name for each of its stack specifications.
inline constexpr char RecipeStackEAName[] = "qm.recipestack";

inline constexpr char StackAddPathname[] = "addPathname";
inline constexpr char StackRemovePathname[] = "removePathname";
inline constexpr char StackAddFileID[] = "addFileID";
inline constexpr char StackRemoveFileID[] = "removeFileID";
inline constexpr char StackAddPackageID[] = "addPackageID";
inline constexpr char StackRemovePackageID[] = "removePackageID";
inline constexpr char StackAddPackageName[] = "addPackageName";
inline constexpr char StackRemovePackageName[] = "removePackageName";
inline constexpr char StackAddPackageGroup[] = "addPackageGroup";
inline constexpr char StackRemovePackageGroup[] = "removePackageGroup";
inline constexpr char StackAddFiletype[] = "addFiletype";
inline constexpr char StackRemoveFiletype[] = "removeFiletype";
inline constexpr char StackBlueprintPathname[] = "blueprintPathname";
inline constexpr char StackBlueprintPackageID[] = "blueprintPackageID";
inline constexpr char StackBlueprintFileID[] = "blueprintFileID";
inline constexpr char StackAddApplicationID[] = "addApplicationID";
/// Its data is a list of server roles.
inline constexpr char StackInitializeStack[] = "initializeStack";

/// Every keyword, in the order in which help texts name them.
inline constexpr auto kStackKeywords = std::to_array<std::string_view>(
    {StackAddPathname, StackRemovePathname, StackAddFileID, StackRemoveFileID, StackAddPackageID, StackRemovePackageID,
     StackAddPackageName, StackRemovePackageName, StackAddPackageGroup, StackRemovePackageGroup, StackAddFiletype,
     StackRemoveFiletype, StackBlueprintPathname, StackBlueprintPackageID, StackBlueprintFileID, StackAddApplicationID,
     StackInitializeStack});

/// The kinds of application, as the table `tesapps_types` names them.
inline constexpr char StackApplicationTypeOC[] = "Optional Component";
inline constexpr char StackApplicationTypeSvc[] = "Service";
inline constexpr char StackApplicationType3rdParty[] = "Third Party";

inline constexpr char StackSeparator[] = ":";
inline constexpr char ListSeparator[] = ",";

/// Leaves `spec` as it is if either half is empty.
void joinStackSpecification(std::string_view instruction, std::string_view data, std::string& spec);

/// Splits at the first ":". Without one, both halves stay as they are.
void splitStackSpecification(const std::string& spec, std::string& instruction, std::string& data);

/// Whether the text is a known keyword with any data at all. What the data names is not looked at.
bool isValidStackSpecification(const std::string& spec);

/// Appends the words between commas and blanks.
void splitList(std::string_view list, std::vector<std::string>& words);
