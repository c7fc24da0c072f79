// print serverroles: the roles of each family, and what a role is made of.
#include "shell/catalogue/lookups.h"
#include "shell/frame/command.h"
#include "shell/frame/output.h"
#include "shell/frame/records.h"

namespace {

struct ServerRoleOptionData {
  std::optional<int> roleId;
  std::optional<std::string> roleName;
  std::optional<int> familyId;
  int parentId = kAllServerRoles;
  bool oneline = false;
  bool full = false;

  bool selects(const ServerRoleRecord& role) const {
    return (!roleId || role.id == *roleId) && (!roleName || role.name == *roleName);
  }
};

void checkCombination(const ServerRoleOptionData& options) {
  if (options.roleName && options.roleId) fail("Must specify either server role ID or name, not both.");
  if (!options.full) return;
  if (!options.roleName && !options.roleId) fail("Must specify either server role ID or name with --full.");
  if (options.roleName && !options.familyId) fail("Must specify a family ID with a server role name with --full.");
  if (options.oneline) fail("--oneline and --full may not be used together.");
}

void printContents(ShellSession& session, const ServerRoleRecord& role, int familyId) {
  const auto contents = session.call(text::cat("Unable to find any contents for server role ", role.id),
                                     &Vux::getContentsForServerRole, role.name, familyId);
  for (const t__ServerRoleContent& content : items(contents)) {
    printLine("        ", padded(textOf(content.name), 16), " - ", textOf(content.description));
  }
}

void printRolesOf(ShellSession& session, const FamilyRecord& family, const ServerRoleOptionData& options) {
  const std::string title = text::cat("Family: [", padded(family.id, 4), "] ", family.name, family.version);
  if (!options.oneline) printLine(title);
  for (const ServerRoleRecord& role : getServerRoles(session, family.id, options.parentId)) {
    if (!options.selects(role)) continue;
    printLine(options.oneline ? title + ' ' : "    ", '[', padded(role.id, 4), "] ", padded(role.name, 16), " (",
              role.displayName, ')', role.isBase ? " [base]" : "");
    if (options.full) printContents(session, role, family.id);
  }
}

int printServerRolesCommand(ShellSession& session, const ServerRoleOptionData& options) {
  checkCombination(options);
  for (const FamilyRecord& family : getAvailableFamilies(session)) {
    if (!options.familyId || family.id == *options.familyId) printRolesOf(session, family, options);
  }
  return 0;
}

using Data = ServerRoleOptionData;

const CommandGroup<Data> kCommands = {
    {.verb = "print",
     .noun = "serverroles",
     .options = {{"serverroleid", "s", "server role ID number", &Data::roleId, positiveIdAsTyped("server role id")},
                 {"serverrole", "n", "server role name", &Data::roleName, NonEmptyText{}},
                 {"familyid", "f", "family ID", &Data::familyId, positiveIdAsTyped("family id")},
                 {"parentid", "p", "parent ID", &Data::parentId, Number{}},
                 {"oneline", "o", "output on one line", &Data::oneline},
                 {"full", "c", "print server role contents", &Data::full}},
     .help = {.lines = {"You may specify a family id and/or a parent id ",
                        "  to search for.  A parent id of -1 will give top-level server",
                        "  roles only.  The default is to give all families and all",
                        "  server roles.  The '--full' option will display server role", "  contents."}},
     .run = printServerRolesCommand},
};

}  // namespace
