/*
 * Lists the repository's updates, each with a number, a description and a Change that pairs a
 * check with a step. Plain schema changes are written here as SQL through addTables, addColumn and
 * running, while changes to the data often come from functions declared in changes.h.
 * initUpdateVec appends the main list to the caller's vector, and unregisteredUpdates returns two
 * further updates separately. Entries build on one another, so a table or column must come before
 * the entries that fill it, and the place in the list matters more than the number.
 */
#include "upgrade/update_table.h"

#include "upgrade/changes.h"

namespace {

// The parts of a CREATE TABLE statement, kept as views of string literals, which live as long as
// the program. SQLite does not enforce the lengths in VARCHAR(n), so a column declared VARCHAR(64)
// accepts longer text.
struct NewTable {
  std::string_view name;
  // What follows the id column that createTable supplies: no leading comma, no column called id,
  // and not empty.
  std::string_view columns;
};

// The tables as their updates made them. These are history: what a new repository gets is in schema.sql.
constexpr NewTable kServerRoles{"server_roles", R"(
  name VARCHAR(64) DEFAULT '', display_name VARCHAR(64) DEFAULT '', description VARCHAR(512) DEFAULT '',
  family_id INTEGER DEFAULT -1, family_type VARCHAR(16) DEFAULT '', visible SMALLINT DEFAULT 0,
  base SMALLINT DEFAULT 0)"};
// Each end of a dependency is a type together with an object id, because the id alone does not say
// which table it belongs to. Ids default to -1, a value that AUTOINCREMENT does not hand out, as
// it starts at 1. enforcement has no default, so it is NULL unless the insert sets it.
constexpr NewTable kDependencies{"dependencies", R"(
  family_id INTEGER DEFAULT -1, src_type INTEGER DEFAULT 0, src_obj_id INTEGER DEFAULT -1,
  dest_type INTEGER DEFAULT 0, dest_obj_id INTEGER DEFAULT -1, domain INTEGER DEFAULT 0, enforcement INTEGER)"};
// Created by 3975 and filled from 3976 on. flags defaults to 0, so a key inserted without flags
// has no bit set.
constexpr NewTable kSettingKeys{"setting_keys", R"(
  key_name VARCHAR(256), type_id INTEGER DEFAULT -1, flags INTEGER DEFAULT 0)"};
// First in the list of update 4090, so its presence alone decides whether all six tables of that
// update count as there.
constexpr NewTable kValidators{"setting_validators", R"(
  name VARCHAR(32), validation_type INTEGER, validation_data VARCHAR(256))"};
// validation_id is a plain number with no FOREIGN KEY, so SQLite does not check that it refers to
// an existing row. -1 is the default for a type that names none.
constexpr NewTable kUciTypes{"uci_types", R"(
  type_name VARCHAR(32), validation_id INTEGER DEFAULT -1)"};
// Both id columns default to -1 and are likewise unchecked by SQLite, so deleting a type or a key
// leaves the components that name it unchanged.
constexpr NewTable kUciComponents{"uci_components", R"(
  name VARCHAR(32), uci_type_id INTEGER DEFAULT -1, setting_key_id INTEGER DEFAULT -1,
  display_text VARCHAR(256), is_public SMALLINT DEFAULT 0)"};
// Rows that do not set display_order tie at 0, and a query that sorts by that column alone returns
// them in no fixed order.
constexpr NewTable kComponentContents{"component_contents", R"(
  component_id INTEGER DEFAULT -1, content_value VARCHAR(256), display_order INTEGER DEFAULT 0)"};
// Parent and component are each a type with an id, as in dependencies, so one table can hold
// groupings of different kinds of object.
constexpr NewTable kComponentGroupings{"component_groupings", R"(
  parent_type INTEGER DEFAULT 0, parent_id INTEGER DEFAULT -1, component_type INTEGER DEFAULT 0,
  component_id INTEGER DEFAULT -1, display_order INTEGER DEFAULT 0)"};
constexpr NewTable kUciTables{"uci_tables", R"(
  name VARCHAR(32), display_text VARCHAR(256), folder_id INTEGER DEFAULT -1, is_public SMALLINT DEFAULT 0)"};
// type_name is declared INTEGER in spite of its name; the readable text is in display_name. Update
// 4820 changes display_name alone, so the numbers stay valid.
constexpr NewTable kRecipeTypes{"recipe_types", R"(
  type_name INTEGER, display_name VARCHAR(64))"};
// Rows form a tree through parent_id, which holds the id of another row in this table and defaults
// to -1. Update 4361 adds the roots, so the entries that call addEditions have to come after it.
constexpr NewTable kPlatformGraph{"platform_graph", R"(
  name VARCHAR(64), parent_id INTEGER DEFAULT -1, label INTEGER DEFAULT -1)"};
// The FOREIGN KEY clause is a table constraint, which SQLite accepts only after the last column,
// so new columns go in front of it. SQLite enforces it only on connections that have foreign keys
// switched on. The columns have no defaults and are NULL when an insert omits them.
constexpr NewTable kJobOutputs{"job_outputs", R"(
  job_id INTEGER, hostname VARCHAR(256), dataCenter VARCHAR(256), datastore VARCHAR(256),
  username VARCHAR(256), started INTEGER, completed INTEGER, status VARCHAR(256), fileType VARCHAR(256),
  lmb VARCHAR(16), lmd INTEGER, FOREIGN KEY (job_id) REFERENCES jobs(id))"};
// name is NOT NULL without a default, so an insert that leaves it out fails. folder defaults to 1,
// the same value that update 3911 gives to jobs.
constexpr NewTable kBuildGroups{"build_groups", R"(
  name VARCHAR(64) NOT NULL, user_name VARCHAR(32), group_name VARCHAR(32), user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0, other_perm INTEGER DEFAULT 0, folder INTEGER DEFAULT 1, lmb VARCHAR(16),
  lmd INTEGER)"};
// Pairs a group with a machine, and both ids are required. The key is the row's own id, so the
// table itself accepts the same pair twice.
constexpr NewTable kBuildGroupMachines{"buildgroup_machines", R"(
  buildgroup_id INTEGER NOT NULL, machine_id INTEGER NOT NULL)"};

/// Counts as applied when the first of the tables is there.
Change addTables(const std::vector<NewTable>& tables) {
  std::vector<std::string> statements;
  statements.reserve(tables.size());
  // Keeps the order of the list, so a table that others depend on can be put ahead of them.
  for (const auto& table : tables) statements.push_back(createTable(table.name, table.columns));
  // The list must not be empty, since front() is called on it. One table can stand for all because
  // the step runs in a transaction: either all of them are created or none. For 3786 the check is
  // "SELECT id FROM server_roles", and dependencies is not looked at.
  return {compiles(text::cat("SELECT id FROM ", tables.front().name)), running(statements)};
}

// For 4435 the check is "SELECT flags FROM families" and the step "ALTER TABLE families ADD flags
// INTEGER DEFAULT 0", after which families is reorganised. The type may carry a default, which
// existing rows then show. Without one they read NULL, as with families.os until 4251 fills it.
Change addColumn(const std::string& table, std::string_view column, std::string_view type) {
  return {compiles(text::cat("SELECT ", column, " FROM ", table)),
          running({text::cat("ALTER TABLE ", table, " ADD ", column, ' ', type)}),
          {table}};
}

}  // namespace

// Appends to the vector without clearing it, so a second call would register the list twice. The
// entries built here with addTables, addColumn and running only store their SQL; it reaches the
// repository when a check or step is called with a context.
void initUpdateVec(std::vector<RepoUpdate>& updates) {
  // A check must turn true through its own step, or the update would still look unapplied.
  // Removals therefore use negated: 4520 counts as applied once its row is gone. Statement order
  // inside a step matters too. In 4820, {Standard, Basic Deployment} becomes {Reduced, Basic
  // Deployment} and then {Reduced, Standard}; the other way round, both would end as Reduced.
  // Indexes are looked up in sqlite_master, since a query compiles with or without them, and 5510
  // also looks for NOCASE in the definition, so an older index of the same name is replaced.
  const RepoUpdate table[] = {
      {3701,
       "Tesapps svcsecurity -> svcsectionname",
       {compiles("SELECT svcsectionname FROM tesapps"),
        running({"ALTER TABLE tesapps DROP svcsecurity", "ALTER TABLE tesapps ADD svcsectionname VARCHAR(512)"})}},
      {3786, "Add server_roles and dependencies tables", addTables({kServerRoles, kDependencies})},
      {3911,
       "Add folder to jobs table",
       {compiles("SELECT folder FROM jobs"), running({"ALTER TABLE jobs ADD folder INTEGER DEFAULT 1"})}},
      {3912, "Insert new privileges", enableManageBuild()},
      {3975, "Add setting_keys table and populate", addTables({kSettingKeys})},
      {3976, "Insert setting_keys", addInitialKeys()},
      {4003, "Add setting_keys 'QM_SF_TEMPLATE' flag", flagTemplateKeys()},
      {4090, "Add UCI tables",
       addTables({kValidators, kUciTypes, kUciComponents, kComponentContents, kComponentGroupings, kUciTables})},
      {4100, "Insert UCI validators and types", addTextType()},
      {4160,
       "Add UUID to machines table",
       {compiles("SELECT smid FROM machines"), running({"ALTER TABLE machines ADD smid VARCHAR(64)"})}},
      {4190, "Add server build type default setting_keys",
       addKeys({"job.lightweight.default", "job.standard.default"})},
      {4230, "Add additional DistOps server setting_keys",
       addKeys({"job.reports.email", "job.reports.smtphost", "job.reports.smtpport"})},
      // From here to 5320 the tables get their present form, ahead of their numbers: the migrations that follow
      // read and write them through today's record classes.
      {4240, "Create 'recipe_types' tables", addTables({kRecipeTypes})},
      {4250, "Update the familes table with OS type", addColumn("families", "os", "VARCHAR(32)")},
      {4255, "Update the recipes table with family ID", addColumn("recipes", "family_id", "INTEGER")},
      {4360, "Add platform_graph table", addTables({kPlatformGraph})},
      {4405,
       "Update the machines and jobs tables with flags",
       {compiles("SELECT machines.flags, jobs.flags FROM machines, jobs"),
        running({"ALTER TABLE machines ADD flags INTEGER DEFAULT 0", "ALTER TABLE jobs ADD flags INTEGER DEFAULT 0"}),
        {"machines", "jobs"}}},
      {4435, "Update the families table with flags", addColumn("families", "flags", "INTEGER DEFAULT 0")},
      {4780, "Add new column to machines table to store PLN URL", addColumn("machines", "pln_url", "VARCHAR(1024)")},
      {4840, "Create build_groups & buildgroup_machines tables", addTables({kBuildGroups, kBuildGroupMachines})},
      {4851,
       "Adding column buildgroup_id, batch_number to jobs table",
       {compiles("SELECT buildgroup_id, batch_number FROM jobs"),
        running({"ALTER TABLE jobs ADD buildgroup_id INTEGER DEFAULT -1",
                 "ALTER TABLE jobs ADD batch_number INTEGER DEFAULT -1"}),
        {"jobs"}}},
      {5320,
       "Create 'package_category table' & add category to packages table.",
       {compiles("SELECT id FROM package_categories"),
        running({createTable("package_categories", "name VARCHAR(32), type VARCHAR(32)"),
                 "ALTER TABLE packages ADD category INTEGER DEFAULT -1"})}},
      {4241, "Populate recipe_types table", addRecipeTypes()},
      {4242, "Update the recipes table with recipe_types", giveRecipesTypes()},
      {4251, "Populate the familes table OS type", giveFamiliesSystems()},
      {4256, "Populate the recipes table family ID column", giveRecipesFamilies()},
      {4361, "Populate platform_graph table", addPlatformRoots()},
      {4380, "Add pre-defined platform_graph data",
       addEditions({QM_PLATFORM_LABEL_LINUX,
                    {"CENTOS4.2", "CENTOS4.4", "CENTOS4.6", "CENTOS4.8", "CENTOS5.0", "CENTOS5.2", "CENTOS5.4"}})},
      {4436, "Set the flags for the families table", deriveFamilyFlags()},
      {4500, "Update source media for 3.2 and earlier families", moveSourceMedia()},
      {4520,
       "Remove deprecated 'Set Registry Key' from setting action types table",
       {negated(yieldsRow("SELECT id FROM setting_action_types WHERE name = 'Set Registry Key'")),
        running({"DELETE FROM setting_action_types WHERE name = 'Set Registry Key'"})}},
      {4530, "Add pre-defined platform_graph data", addEditions({QM_PLATFORM_LABEL_LINUX, {"ESX4.0u1", "ESX4.0"}})},
      {4560, "Add ssl mesg to server setting_keys", addKeys({"node.mesg.ssl"})},
      {4570, "Add pre-defined platform_graph data",
       addEditions({QM_PLATFORM_LABEL_WINDOWS,
                    {"WINSERVER2008_r2_dc_ent_std_web", "WINSERVER2003_ent_r2_sp2", "WINSERVER2003_ent_sp1",
                     "WINSERVER2003_std_r2_sp2", "WIN7.0_pro"}})},
      {4580, "Add pre-defined platform_graph data",
       addEditions(
           {QM_PLATFORM_LABEL_LINUX,
            {"RHEL4.2as", "RHEL4.4as", "RHEL4.6as", "RHEL4.8as", "RHEL5.0server", "RHEL5.2server", "RHEL5.4server"}})},
      {4690, "Add new setting keys for basic deployment",
       addKeys({"node.license.key", "node.admin.password", "node.global.hostname", "node.domain.user",
                "node.domain.password", "node.windows.systemDirectory"},
               1)},
      {4720, "Add platform_graph data for ESX and ESXi 4.1",
       addEditions({QM_PLATFORM_LABEL_LINUX, {"ESX4.1", "ESXi4.1"}})},
      {4750, "Create new 'interfaces' table, and modify 'machines'", moveAddressesToInterfaces()},
      {4760, "Create 'job_outputs' table", addTables({kJobOutputs})},
      {4770,
       "Create Index on 'job_outputs' table",
       {yieldsRow("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'i_jobout_job_id'"),
        running({"CREATE INDEX i_jobout_job_id ON job_outputs(job_id)"})}},
      {4790, "Add platform_graph data for SLES 10.0sp3 and 11.0sp1",
       addEditions({QM_PLATFORM_LABEL_LINUX, {"SLES11.0_sp1", "SLES10.0_sp3"}})},
      {4810, "Add new setting key for windows2008 basic deployment", addKeys({"node.windows2008.sku"})},
      {4820,
       "Change recipe display names from {Standard, Basic Deployment} to {Reduced, Standard}",
       {yieldsRow("SELECT type_name FROM recipe_types WHERE display_name='Reduced'"),
        running({"UPDATE recipe_types SET display_name='Reduced' WHERE display_name='Standard'",
                 "UPDATE recipe_types SET display_name='Standard' WHERE display_name='Basic Deployment'"})}},
      {4841, "Add new privileges for build groups", addBuildGroupPrivileges()},
      {4842, "Modify unsafe settings for server build cache.", flagUnsafeSettings()},
      {4880, "Removing ssl mesg to server setting_keys", removeKey("node.mesg.ssl")},
      {4900, "Add node.windows7.sku to setting_keys", addKeys({"node.windows7.sku"})},
      {4910, "Add pre-defined platform_graph data for WIN XP pro sp3 and sp2",
       addEditions({QM_PLATFORM_LABEL_WINDOWS, {"WINxp_pro_sp3", "WINxp_pro_sp2"}})},
      {4930, "Generate Kernel file dependencies for all expanded families", addKernelDependencies()},
      {4940, "Add Standard Deployment static IP setting keys",
       addMissingKeys({"node.standard.gateway", "node.standard.hostname", "node.standard.ip",
                       "node.standard.nameserver", "node.standard.netmask"},
                      2)},
      {5090, "Add new setting key for windows basic deployment", addKeys({"node.domain.name"})},
      {5170, "Add pre-defined platform_graph data for windows2008 sp1 and sp2",
       addEditions({QM_PLATFORM_LABEL_WINDOWS, {"WINSERVER2008_dc_ent_std_sp1", "WINSERVER2008_dc_ent_std_sp2"}})},
      {5180, "Flag 'node.admin.password' and 'node.domain.password' setting keys as 'secure'.", securePasswords()},
      {5190, "Add new setting ket for custom post install script.",
       addKeys({{"job.script.postinstall", {}, "Write To File"}})},
      {5200, "Add new platform graph for Redhat 5.5.",
       addEditions(
           {QM_PLATFORM_LABEL_LINUX, {"RHEL5.5server"}, "Unable to update platform graph for RHEL5.5server: "})},
      {5210, "Add new setting keys for Windows disk partitioning.",
       addKeys({"node.diskpart.disksizetype",
                "node.diskpart.disksizebytes",
                "node.partitions.count",
                {"node.<partition>.mountpoint", {QM_SF_TEMPLATE}},
                {"node.<partition>.sizebytes", {QM_SF_TEMPLATE}},
                {"node.<partition>.fstype", {QM_SF_TEMPLATE}},
                {"node.<partition>.volumegroupname", {QM_SF_TEMPLATE}},
                {"node.<partition>.volumename", {QM_SF_TEMPLATE}},
                {"node.<partition>.grow", {QM_SF_TEMPLATE}},
                {"node.<partition>.ondevice", {QM_SF_TEMPLATE}}})},
      {5220, "Add new platform graph for ESX 4.0u2.",
       addEditions({QM_PLATFORM_LABEL_LINUX, {"ESX4.0u2"}, "Unable to add platform graph for ESX 4.0u2: "})},
      {5230, "Add platform_graph data for ESX and ESXi 4.1u1.",
       addEditions({.root = QM_PLATFORM_LABEL_LINUX, .names = {"ESX4.1u1", "ESXi4.1u1"}, .markers = 2})},
      {5240, "Add new platform graph for ESXi 5.0.",
       addEditions({QM_PLATFORM_LABEL_LINUX, {"ESXi5.0"}, "Unable to add platform graph for ESXi 5.0: "})},
      {5260, "Add retail/volume entries for windows-2008_r2 to platform_graph table.",
       addEditions({QM_PLATFORM_LABEL_WINDOWS,
                    {"WINSERVER2008_r2_dc_ent_std_web_retail", "WINSERVER2008_r2_dc_ent_std_web_volume"}})},
      {5270, "Add new setting key for Windows license key type.", addKeys({"node.license.keytype"})},
      {5290, "Add new platform graph for Redhat 5.6.",
       addEditions(
           {QM_PLATFORM_LABEL_LINUX, {"RHEL5.6server"}, "Unable to update platform graph for RHEL5.6server: "})},
      {5300, "Add retail/volume entries for windows7.0_pro to platform_graph table.",
       addEditions({QM_PLATFORM_LABEL_WINDOWS, {"WIN7.0_pro_retail", "WIN7.0_pro_volume"}})},
      {5310, "Add new platform graph for Redhat 6.0",
       addEditions(
           {QM_PLATFORM_LABEL_LINUX, {"RHEL6.0server"}, "Unable to update platform graph for RHEL6.0server: "})},
      {5321, "Add name and type entries to package_categories table.", addPackageCategories()},
      {5330, "Add retail/volume entries for Win2k3 Enterprise R2 edition to platform_graph table.",
       addEditions(
           {QM_PLATFORM_LABEL_WINDOWS,
            {"WINSERVER2003_ent_r2_sp2_retail", "WINSERVER2003_ent_r2_sp2_volume", "WINSERVER2003_ent_sp1_retail",
             "WINSERVER2003_ent_sp1_volume", "WINSERVER2003_std_r2_sp2_retail", "WINSERVER2003_std_r2_sp2_volume"}})},
      {5500, "Add new setting keys for custom packages/drivers.",
       addKeys({"node.packages.count",
                {"node.<package>.id", {QM_SF_TEMPLATE}},
                {"node.<package>.name", {QM_SF_TEMPLATE}},
                {"node.<package>.categoryname", {QM_SF_TEMPLATE}},
                {"node.<package>.categorytype", {QM_SF_TEMPLATE}}})},
      {5510,
       "Index interface addresses in any case",
       {yieldsRow("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'interfaces_by_address'"
                  " AND sql LIKE '%NOCASE%'"),
        running({"DROP INDEX IF EXISTS interfaces_by_address",
                 "CREATE INDEX interfaces_by_address ON interfaces(mac_addr COLLATE NOCASE)"})}},
      // A job built before has its rows noted at its next build, all as its own: what it holds is kept once more. The
      // next update reads these notes and replaces them, so a repository that has its column has no use for them.
      {5520,
       "Note which contents a job held before its first build",
       {either(compiles("SELECT jobid FROM job_builds"), compiles("SELECT given FROM job_contents")),
        running({"CREATE TABLE job_builds (jobid INTEGER PRIMARY KEY, last_row_before INTEGER NOT NULL)"})}},
      // A job's rows up to its note were there before its first build, so a client gave them; all the rows of a job
      // without a note count as given, since nothing tells which of them came from a build. The rows above a note came
      // from the last build or from a client after the first build: nothing tells them apart, and they go as before.
      {5530,
       "Note the contents that clients gave their jobs",
       {compiles("SELECT given FROM job_contents"),
        running({"ALTER TABLE job_contents ADD given INTEGER NOT NULL DEFAULT 0",
                 "UPDATE job_contents SET given = 1 WHERE id <= IFNULL("
                 "(SELECT last_row_before FROM job_builds b WHERE b.jobid = job_contents.jobid), id)",
                 "DROP TABLE job_builds"})}},
  };
  // The last two entries work as a pair. If a job's note in job_builds says 5, its rows up to id 5
  // get given = 1 and row 6 keeps 0. For a job without a note the subquery is NULL, IFNULL yields
  // the row's own id, and id <= id marks every row. 5530 then drops job_builds, so 5520 also
  // accepts the given column as proof; otherwise it would look unapplied and create the table
  // again. The array is local and const, so its entries are copied into the vector.
  updates.insert(updates.end(), std::begin(table), std::end(table));
}

// These updates drop tables and are not part of what initUpdateVec appends, so a caller that wants
// them has to ask for them here. Each call builds a new vector.
std::vector<RepoUpdate> unregisteredUpdates() {
  // While rnodes exists its query compiles, negated makes the check false, and the step drops both
  // tables. Afterwards, or where rnodes never existed, the check is true. Only rnodes is probed,
  // and DROP TABLE without IF EXISTS fails on a missing table, so the step expects rentries to be
  // there as well. A query that fails for a reason other than a missing name throws, and so is not
  // taken for a finished removal.
  return {
      {3857,
       "Remove the rnodes and rentries tables",
       {negated(compiles("SELECT id from rnodes")), running({"DROP TABLE rnodes", "DROP TABLE rentries"})}},
      {3921,
       "Remove obsolete recipe_contents table",
       {negated(compiles("SELECT id FROM recipe_contents")), running({"DROP TABLE recipe_contents"})}},
  };
}
