/*
 * Resolves directory numbers by searching three constant tables: the common ids, the rarer ones,
 * and those that belong to one named INF file. LookupSystemDirId falls back from the first table
 * to the second. In the lookups an empty optional means an unknown id, which is not the same as a
 * known id whose path is empty. The third table has its own path form and a marker, which
 * LookupCustomDirId and customDirIds treat differently.
 */
#include "winharvest/inf/directory_ids.h"

#include <algorithm>
#include <span>

#include "winharvest/base/strings.h"

namespace {

// In the two tables of this type, paths are in lower case, use "/" and have no drive and no
// leading slash. InfFile::directory relies on this when it puts "c:\" in front.
struct DirEntry {
  std::int32_t id;
  std::string_view path;
};

// The search stops at the first match, so an id should stand here once. Two ids may share a path,
// as 10 and 25 do.
constexpr DirEntry kDefaultDirEntries[] = {
    {10, "windows"},
    {11, "windows/system32"},
    {12, "windows/system32/drivers"},
    {17, "windows/inf"},
    {18, "windows/help"},
    {20, "windows/fonts"},
    {23, "windows/system32/spool/drivers/color"},
    {25, "windows"},
    {16406, "documents and settings/all users/start menu"},
    {16407, "documents and settings/all users/start menu/programs"},
    {16408, "documents and settings/all users/start menu/programs/startup"},
    {16409, "documents and settings/all users/desktop"},
    {16415, "documents and settings/all users/favorites"},
    {16419, "documents and settings/all users/application data"},
    {16422, "program files"},
    {16425, "windows/syswow64"},
    {16426, "program files (x86)"},
    {16427, "program files/common files"},
    {16428, "program files (x86)/common files"},
    {16429, "documents and settings/all users/templates"},
    {16430, "documents and settings/all users/documents"},
    {66000, "windows/system32/spool/drivers/w32x86/3"},
};

// Kept apart because LookupStandardDirId must not find these. An empty path is the root of the
// drive: InfFile::directory turns id 24 into "c:\".
constexpr DirEntry kRareDirEntries[] = {
    {21, "windows/system32/viewers"},
    {24, ""},
    {30, ""},
    {50, "windows/system"},
    {51, "windows/system32/spool"},
    {52, "windows/system32/spool/drivers"},
    {53, "documents and settings/default user"},
    {54, ""},
    {55, "windows/system32/spool/prtprocs"},
    {16420, "windows"},
    {16421, "windows/system32"},
};

// A marker and not a path. It stands for a directory whose name is known only at run time, from
// the architecture.
constexpr std::string_view kArchDir = "ARCHDIR";

// The INF name is part of the key, because the same number can mean different directories: 32768
// is inetsrv for iis.inf but cluster for clusocm.inf. Apart from the marker, paths here start with
// "c:/", unlike those in the tables above.
constexpr struct {
  std::string_view infName;
  std::int32_t id;
  std::string_view path;
} kCustomDirEntries[] = {
    {"iis.inf", 32768, "c:/windows/system32/inetsrv"},
    {"iis.inf", 32769, "c:/inetpub/ftproot"},
    {"iis.inf", 32770, "c:/inetpub/wwwroot"},
    {"iis.inf", 32771, "c:/inetpub/iissamples"},
    {"iis.inf", 32773, "c:/inetpub"},
    {"iis.inf", 32774, "c:/old_inetsrv_dir"},
    {"iis.inf", 32775, "c:/old_m_cspatholdpwsfiles"},
    {"iis.inf", 32776, "c:/old_m_cspatholdpwssystemfiles"},
    {"iis.inf", 32777, "c:/program files"},
    {"iis.inf", 32778, "c:/windows/java/trustlib"},
    {"iis.inf", 32779, "c:/webpub"},
    {"iis.inf", 34000, kArchDir},
    {"agtinst.inf", 49005, "c:/windows/msagent"},
    {"agtinst.inf", 49010, "c:/program files/microsoft agent"},
    {"ntprint.inf", 66000, "c:/windows/system32/spool/drivers/w32x86/3"},
    {"ntprint.inf", 66002, "c:/windows/system32"},
    {"ntprint.inf", 66003, "c:/windows/system32/spool/drivers/color"},
    {"ntprint.inf", 66004, "c:/windows/web/printers"},
    {"msmqocm.inf", 97010, "c:/junk"},
    {"msmqocm.inf", 97001, "c:/junk"},
    {"msmqocm.inf", 97050, "c:/junk"},
    {"msmqocm.inf", 97055, "c:/junk"},
    {"msmqocm.inf", 97022, "c:/junk"},
    {"netcmak.inf", 123174, "c:/windows/system32"},
    {"comnt5.inf", 39101, "c:/junk"},
    {"comnt5.inf", 39102, "c:/junk"},
    {"comnt5.inf", 39103, "c:/junk"},
    {"comnt5.inf", 39105, "c:/junk"},
    {"clusocm.inf", 32768, "c:/windows/cluster"},
    {"wmp.inf", 49300, "c:/junk"},
    {"wmsocm.inf", 34000, kArchDir},
    {"wmsocm.inf", 49500, "c:/windows/system32/wbem"},
    {"wmsocm.inf", 49600, "c:/wmpub/wmroot"},
    {"wmsocm.inf", 49700, "c:/junk"},
    {"fp50ext.inf", 34000, kArchDir},
    {"fp50ext.inf", 40002, "c:/program files/common files/microsoft shared/web server extensions"},
    {"ims.inf", 34001, kArchDir},
    {"ins.inf", 34001, kArchDir},
};

// An entry with an empty path still gives a filled optional, so callers must test the optional and
// not the text.
std::optional<std::string_view> lookUp(std::span<const DirEntry> entries, std::int32_t id) {
  const auto entry = std::ranges::find(entries, id, &DirEntry::id);
  return entry == entries.end() ? std::nullopt : std::optional(entry->path);
}

}  // namespace

std::optional<std::string_view> LookupStandardDirId(std::int32_t id) { return lookUp(kDefaultDirEntries, id); }

std::optional<std::string_view> LookupSystemDirId(std::int32_t id) {
  const auto standard = LookupStandardDirId(id);
  return standard ? standard : lookUp(kRareDirEntries, id);
}

std::optional<std::string_view> LookupCustomDirId(std::string_view infName, std::int32_t id) {
  for (const auto& entry : kCustomDirEntries) {
    // Entries with the marker are passed over, as they lie on the medium and not on the drive. Id
    // 34000 of iis.inf therefore gives nothing here, though customDirIds lists it.
    if (entry.id == id && entry.path != kArchDir && text::equalsIgnoringCase(entry.infName, infName)) {
      return StripDriveCPrefix(entry.path);
    }
  }
  return std::nullopt;
}

std::map<std::int32_t, std::string> customDirIds(std::string_view infName, const Architecture& architecture) {
  std::map<std::int32_t, std::string> ids;
  for (const auto& entry : kCustomDirEntries) {
    if (!text::equalsIgnoringCase(entry.infName, infName)) continue;
    // If a file had the same id twice, the later entry would win here, while LookupCustomDirId
    // would return the earlier one.
    ids[entry.id] = entry.path == kArchDir ? text::lower(architecture.word) : entry.path;
  }
  return ids;
}
