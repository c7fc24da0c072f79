-- A new repository: every table in its current form, and the rows that no update of repoupgrade writes.
--
--     sqlite3 Repository.db < schema.sql && repoupgrade
--
-- References are plain integers, with -1 or 0 for "none", and keys are kept unique by the record classes; so there
-- are no foreign keys and no UNIQUE. `lmb` and `lmd` say who last modified a row and when, in seconds since the epoch.

PRAGMA page_size = 16384;
-- Readers never wait for an import.
PRAGMA journal_mode = WAL;

BEGIN;

CREATE TABLE versions (
  name TEXT,
  version INTEGER
);
INSERT INTO versions(name, version) VALUES ('qm_repository_version', 0);

-- Objects are deleted by moving them out of "Active". Both ids are relied on.
CREATE TABLE folders (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT
);

INSERT INTO folders(id, name) VALUES (1, 'Active'), (3, 'Deleted');

-- The audit trail, from which a job's status is derived too.
CREATE TABLE actions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type TEXT,
  desc TEXT,
  object INTEGER,
  oldval TEXT,
  newval TEXT,
  user TEXT,
  date INTEGER
);
CREATE INDEX actions_by_object ON actions(object);

-- Filled from outside, by the system logger.
CREATE TABLE SystemEvents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  ReceivedAt TEXT,
  FromHost TEXT,
  Message TEXT
);
CREATE INDEX SystemEvents_by_time ON SystemEvents(ReceivedAt);
CREATE INDEX SystemEvents_by_host ON SystemEvents(FromHost, ReceivedAt);

---- The file store ----------------------------------------------------------------------------------------------------

-- One row for each path of each package. The four dates are milliseconds since the epoch.
CREATE TABLE dentries (
  FileId INTEGER PRIMARY KEY AUTOINCREMENT,
  DirId INTEGER,
  FileName TEXT,
  pathname TEXT,
  FileSize INTEGER,
  CreateDate INTEGER,
  ModifyDate INTEGER,
  AccessDate INTEGER,
  ChangeDate INTEGER,
  ReadOnly INTEGER,
  Archived INTEGER,
  Directory INTEGER,
  SystemFile INTEGER,
  Hidden INTEGER,
  Uid INTEGER,
  Gid INTEGER,
  Mode INTEGER,
  Deleted INTEGER,
  package INTEGER,
  distribution INTEGER,
  family INTEGER,
  flags INTEGER,
  rdev INTEGER,
  SymlinkName TEXT,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX dentries_by_path ON dentries(pathname, family);
CREATE INDEX dentries_by_family ON dentries(family, pathname);
CREATE INDEX dentries_by_directory ON dentries(DirId);
CREATE INDEX dentries_by_package ON dentries(package);
CREATE INDEX dentries_by_name ON dentries(FileName, family);

-- The home of setting values that are too long for their row.
INSERT INTO dentries(DirId, FileName, pathname, FileSize, Directory, Uid, Gid, Mode, package, distribution, family, lmb)
VALUES (0, '@Dizedared@', '/@Dizedared@', 0, 1, 0, 0, 0x41ED /* drwxr-xr-x */, -1, -1, -1, 'quillmor');

-- A dentry's bytes, in numbered fragments. Data is last, so that the other columns can be read without it.
CREATE TABLE inodes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  FileId INTEGER,
  StreamId INTEGER,
  FragNo INTEGER,
  FragLen INTEGER,
  JarFile INTEGER,
  JarId INTEGER,
  lmb TEXT,
  lmd INTEGER,
  Data BLOB
);
CREATE INDEX inodes_by_file ON inodes(FileId, FragNo);

---- The catalogue -----------------------------------------------------------------------------------------------------

CREATE TABLE families (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  os TEXT,
  version TEXT,
  arch TEXT,
  flags INTEGER DEFAULT 0,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX families_by_key ON families(name, version, arch);

CREATE TABLE distributions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  family INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX distributions_by_family ON distributions(family, name);

CREATE TABLE package_categories (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  type TEXT
);
CREATE INDEX package_categories_by_key ON package_categories(name, type);

CREATE TABLE packages (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  distribution INTEGER,
  family INTEGER,
  os TEXT,
  name TEXT,
  version TEXT,
  release TEXT,
  arch TEXT,
  packager TEXT,
  vendor TEXT,
  buildtime INTEGER,
  buildhost TEXT,
  lmb TEXT,
  lmd INTEGER,
  category INTEGER DEFAULT -1
);
CREATE INDEX packages_by_family ON packages(family, name);
CREATE INDEX packages_by_distribution ON packages(distribution);
CREATE INDEX packages_by_name ON packages(name);

CREATE TABLE package_exclusions (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family INTEGER,
  arch TEXT,
  exclude INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX package_exclusions_by_family ON package_exclusions(family, arch);

CREATE TABLE kernels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fileid INTEGER,
  parent INTEGER,
  state INTEGER,
  attr INTEGER
);
CREATE INDEX kernels_by_file ON kernels(fileid);
CREATE INDEX kernels_by_parent ON kernels(parent);

-- Typed links between objects of any kind.
CREATE TABLE dependencies (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family_id INTEGER DEFAULT -1,
  src_type INTEGER DEFAULT 0,
  src_obj_id INTEGER DEFAULT -1,
  dest_type INTEGER DEFAULT 0,
  dest_obj_id INTEGER DEFAULT -1,
  domain INTEGER DEFAULT 0,
  enforcement INTEGER
);
-- With fewer columns in these two, SQLite would read all of a family's links to find those of one object.
CREATE INDEX dependencies_by_source ON dependencies(src_obj_id, src_type, family_id);
CREATE INDEX dependencies_by_destination ON dependencies(dest_obj_id, dest_type, domain, src_type, src_obj_id);
CREATE INDEX dependencies_by_family ON dependencies(family_id, domain);

CREATE TABLE platform_graph (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  parent_id INTEGER DEFAULT -1,
  label INTEGER DEFAULT -1
);
CREATE INDEX platform_graph_by_name ON platform_graph(name);

CREATE TABLE server_roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT DEFAULT '',
  display_name TEXT DEFAULT '',
  description TEXT DEFAULT '',
  family_id INTEGER DEFAULT -1,
  family_type TEXT DEFAULT '',
  visible INTEGER DEFAULT 0,
  base INTEGER DEFAULT 0
);
CREATE INDEX server_roles_by_family ON server_roles(family_id, name);

CREATE TABLE tesapps_types (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT
);

INSERT INTO tesapps_types(name) VALUES ('Optional Component'), ('Service'), ('Third Party');

-- The applications and services of a family.
CREATE TABLE tesapps (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  displayname TEXT,
  description TEXT,
  start_prog TEXT,
  typeID INTEGER,
  pathname TEXT,
  args TEXT,
  setupdll TEXT,
  requires TEXT,
  family INTEGER,
  pkg_id INTEGER,
  folder INTEGER,
  parent INTEGER,
  path_id INTEGER,
  lmb TEXT,
  lmd INTEGER,
  svctype INTEGER,
  svcstarttype INTEGER,
  svcerrorcontrol INTEGER,
  svcstartname TEXT,
  svcsectionname TEXT
);
CREATE INDEX tesapps_by_family ON tesapps(family, name);
CREATE INDEX tesapps_by_parent ON tesapps(parent);

-- The Windows registry keys that files provide and use.
CREATE TABLE reg_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key TEXT
);
CREATE INDEX reg_keys_by_key ON reg_keys(key);

CREATE TABLE reg_providers (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  keyId INTEGER,
  fileId INTEGER
);
CREATE INDEX reg_providers_by_key ON reg_providers(keyId, fileId);
CREATE INDEX reg_providers_by_file ON reg_providers(fileId);

CREATE TABLE reg_users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  keyId INTEGER,
  fileId INTEGER
);
CREATE INDEX reg_users_by_key ON reg_users(keyId, fileId);
CREATE INDEX reg_users_by_file ON reg_users(fileId);

-- Counts computed ahead: for each distribution, and (with distribution -1) for each package group and file type.
CREATE TABLE summary_data (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  family_id INTEGER,
  distribution_id INTEGER,
  attr_value TEXT,
  num_packages INTEGER,
  num_files INTEGER,
  total_size INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX summary_data_by_family ON summary_data(family_id);

---- Extended attributes -----------------------------------------------------------------------------------------------

CREATE TABLE dentry_attributes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id INTEGER,
  attr_name TEXT,
  attr_value TEXT,
  folder INTEGER,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX dentry_attributes_by_object ON dentry_attributes(object_id, attr_name);
CREATE INDEX dentry_attributes_by_value ON dentry_attributes(attr_name, attr_value);

CREATE TABLE package_attributes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id INTEGER,
  attr_name TEXT,
  attr_value TEXT,
  folder INTEGER,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX package_attributes_by_object ON package_attributes(object_id, attr_name);
CREATE INDEX package_attributes_by_value ON package_attributes(attr_name, attr_value);

CREATE TABLE recipe_attributes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_id INTEGER,
  attr_name TEXT,
  attr_value TEXT,
  folder INTEGER,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX recipe_attributes_by_object ON recipe_attributes(object_id, attr_name);
CREATE INDEX recipe_attributes_by_value ON recipe_attributes(attr_name, attr_value);

---- Recipes and jobs --------------------------------------------------------------------------------------------------

CREATE TABLE recipe_types (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type_name INTEGER,
  display_name TEXT
);

CREATE TABLE recipes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  family_id INTEGER,
  type_id INTEGER DEFAULT -1,
  base_obj_id INTEGER DEFAULT -1,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  folder INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX recipes_by_name ON recipes(name, folder);

CREATE TABLE jobs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  recipe INTEGER,
  machine INTEGER,
  buildgroup_id INTEGER DEFAULT -1,
  session_key TEXT,
  status TEXT,
  started INTEGER,
  completed INTEGER,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  folder INTEGER DEFAULT 1,
  flags INTEGER DEFAULT 0,
  batch_number INTEGER DEFAULT -1,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX jobs_by_machine ON jobs(machine, folder);
CREATE INDEX jobs_by_recipe ON jobs(recipe);
CREATE INDEX jobs_by_batch ON jobs(batch_number);
CREATE INDEX jobs_by_build_group ON jobs(buildgroup_id, batch_number);

-- The files of a job. A file may be listed more than once. A row is `given` when a client gave it to the job through
-- the service: it stays through every build. The others came from a fill, and the next build takes them out.
CREATE TABLE job_contents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  jobid INTEGER,
  dentryid INTEGER,
  sequence INTEGER,
  given INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX job_contents_by_file ON job_contents(jobid, dentryid);
CREATE INDEX job_contents_by_sequence ON job_contents(jobid, sequence);

CREATE TABLE job_requests (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job INTEGER,
  proc TEXT,
  dentry INTEGER,
  requestdate INTEGER
);
CREATE INDEX job_requests_by_job ON job_requests(job);

CREATE TABLE job_outputs (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id INTEGER,
  hostname TEXT,
  dataCenter TEXT,
  datastore TEXT,
  username TEXT,
  started INTEGER,
  completed INTEGER,
  status TEXT,
  fileType TEXT,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX i_jobout_job_id ON job_outputs(job_id);

---- Settings ----------------------------------------------------------------------------------------------------------

CREATE TABLE setting_action_types (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT
);

INSERT INTO setting_action_types(name) VALUES ('Set Variable'), ('Write To File'), ('Append To File');

-- A higher rank is more specific.
CREATE TABLE setting_ranks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  rank INTEGER
);

INSERT INTO setting_ranks(name, rank) VALUES
  ('Site', 1), ('Family', 2), ('Virtual Rack', 3), ('Machine', 4), ('Package', 5), ('Recipe', 6), ('Group', 7),
  ('User', 8), ('Job', 9);

CREATE TABLE setting_keys (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  key_name TEXT,
  type_id INTEGER DEFAULT -1,
  flags INTEGER DEFAULT 0
);
CREATE INDEX setting_keys_by_name ON setting_keys(key_name);

-- What nodes save for their job through the message daemon.
INSERT INTO setting_keys(key_name, type_id, flags)
SELECT 'dizedared.job.data', id, 4 /* built in */ FROM setting_action_types WHERE name = 'Write To File';

CREATE TABLE settings2 (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER,
  key TEXT,
  relative_key TEXT,
  targetname TEXT,
  targetcontents TEXT,
  targetfileid INTEGER,
  registry INTEGER,
  actiontypeid INTEGER,
  type TEXT,
  rankid INTEGER,
  rankvalue INTEGER,
  scopefamily INTEGER,
  scopedistribution INTEGER,
  scopemachine INTEGER,
  scopevirtualrack INTEGER,
  scopepackage INTEGER DEFAULT -1,
  scopeuser INTEGER DEFAULT -1,
  scopegroup INTEGER DEFAULT -1,
  flags INTEGER,
  recipeid INTEGER,
  jobid INTEGER,
  acl INTEGER,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  folder INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX settings2_by_recipe ON settings2(recipeid, jobid);
CREATE INDEX settings2_by_job ON settings2(jobid);
CREATE INDEX settings2_by_key ON settings2(key);

CREATE TABLE setting_validators (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  validation_type INTEGER,
  validation_data TEXT
);
CREATE INDEX setting_validators_by_name ON setting_validators(name);

CREATE TABLE uci_types (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  type_name TEXT,
  validation_id INTEGER DEFAULT -1
);
CREATE INDEX uci_types_by_name ON uci_types(type_name);

CREATE TABLE uci_components (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  uci_type_id INTEGER DEFAULT -1,
  setting_key_id INTEGER DEFAULT -1,
  display_text TEXT,
  is_public INTEGER DEFAULT 0
);
CREATE INDEX uci_components_by_name ON uci_components(name);

CREATE TABLE component_contents (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  component_id INTEGER DEFAULT -1,
  content_value TEXT,
  display_order INTEGER DEFAULT 0
);
CREATE INDEX component_contents_by_component ON component_contents(component_id, display_order);

CREATE TABLE uci_tables (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  display_text TEXT,
  folder_id INTEGER DEFAULT -1,
  is_public INTEGER DEFAULT 0
);
CREATE INDEX uci_tables_by_name ON uci_tables(name);

-- What a UCI table holds: components and other tables.
CREATE TABLE component_groupings (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent_type INTEGER DEFAULT 0,
  parent_id INTEGER DEFAULT -1,
  component_type INTEGER DEFAULT 0,
  component_id INTEGER DEFAULT -1,
  display_order INTEGER DEFAULT 0
);
CREATE INDEX component_groupings_by_parent ON component_groupings(parent_id, parent_type, display_order);

---- Machines ----------------------------------------------------------------------------------------------------------

CREATE TABLE vracks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  folder INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX vracks_by_name ON vracks(name);

INSERT INTO vracks(id, name, user_name, group_name, user_perm, group_perm, other_perm, folder, lmb, lmd)
VALUES (1, 'Newly Discovered Machines', 'quillmor', 'quillmor', 6, 6, 6, 1, 'quillmor', unixepoch());

CREATE TABLE machines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  vrack INTEGER,
  pxe_if INTEGER DEFAULT -1,
  bmc_if INTEGER DEFAULT -1,
  arch TEXT,
  cpu TEXT,
  ncpu INTEGER,
  current_job INTEGER,
  status TEXT,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  asset TEXT,
  location TEXT,
  folder INTEGER,
  smid TEXT,
  flags INTEGER DEFAULT 0,
  pln_url TEXT,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX machines_by_name ON machines(name);
CREATE INDEX machines_by_rack ON machines(vrack);

CREATE TABLE interfaces (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  machine INTEGER,
  mac_addr TEXT,
  ip_addr TEXT,
  name TEXT,
  flags INTEGER DEFAULT 0,
  lmd INTEGER
);
-- An address is the same in either case, and is looked up so.
CREATE INDEX interfaces_by_address ON interfaces(mac_addr COLLATE NOCASE);
CREATE INDEX interfaces_by_machine ON interfaces(machine);

CREATE TABLE devices (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  machine INTEGER,
  description TEXT,
  vendor INTEGER,
  device INTEGER,
  bus INTEGER,
  slot INTEGER,
  function INTEGER,
  class INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX devices_by_machine ON devices(machine);

-- The names of PCI ids. Filled from outside.
CREATE TABLE pciids (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  vendor INTEGER,
  device INTEGER,
  vname TEXT,
  dname TEXT
);
CREATE INDEX pciids_by_id ON pciids(vendor, device);

CREATE TABLE build_groups (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  user_name TEXT,
  group_name TEXT,
  user_perm INTEGER DEFAULT 0,
  group_perm INTEGER DEFAULT 0,
  other_perm INTEGER DEFAULT 0,
  folder INTEGER DEFAULT 1,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX build_groups_by_name ON build_groups(name);

CREATE TABLE buildgroup_machines (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  buildgroup_id INTEGER NOT NULL,
  machine_id INTEGER NOT NULL
);
CREATE INDEX buildgroup_machines_by_group ON buildgroup_machines(buildgroup_id, machine_id);
CREATE INDEX buildgroup_machines_by_machine ON buildgroup_machines(machine_id);

---- Users, roles and privileges ---------------------------------------------------------------------------------------

CREATE TABLE users (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  system_uid INTEGER,
  system_guid TEXT,
  folder INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX users_by_name ON users(name);

CREATE TABLE roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT
);

INSERT INTO roles(name) VALUES ('Administrator'), ('Developer'), ('Operator1'), ('Dizedared Server Mgr');

CREATE TABLE users_roles (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id INTEGER,
  role_id INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX users_roles_by_user ON users_roles(user_id);

CREATE TABLE privileges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT,
  description TEXT,
  action INTEGER,
  valid INTEGER DEFAULT 1
);

INSERT INTO privileges(action, name, description) VALUES
  (1001, 'Access Folders', 'The user is allowed to examine folders.'),
  (1002, 'Manage Triggers', 'The user is allowed to manage the triggers of actions.'),
  (1003, 'Access Logs', 'The user is allowed to read and record actions, system events and reports.'),
  (2001, 'Create Family', 'The user is allowed to create families.'),
  (2002, 'Manage Family', 'The user is allowed to change the owner, permissions and folder of families.'),
  (2003, 'Access Family', 'The user is allowed to examine and change families.'),
  (3001, 'Create Distribution', 'The user is allowed to create distributions.'),
  (3002, 'Manage Distribution', 'The user is allowed to change the owner, permissions and folder of distributions.'),
  (3003, 'Access Distribution', 'The user is allowed to examine and change distributions.'),
  (4001, 'Create Package', 'The user is allowed to create packages.'),
  (4002, 'Manage Package', 'The user is allowed to change the owner, permissions and folder of packages.'),
  (4003, 'Access Package', 'The user is allowed to examine and change packages.'),
  (5001, 'Create File', 'The user is allowed to create files.'),
  (5002, 'Manage File', 'The user is allowed to change the owner, permissions and folder of files.'),
  (5003, 'Access File', 'The user is allowed to examine and change files.'),
  (6001, 'Create Recipe', 'The user is allowed to create recipes.'),
  (6002, 'Manage Recipe', 'The user is allowed to change the owner, permissions and folder of recipes.'),
  (6003, 'Access Recipe', 'The user is allowed to examine and change recipes.'),
  (7001, 'Create Setting', 'The user is allowed to create settings.'),
  (7002, 'Manage Setting', 'The user is allowed to change the owner, permissions and folder of settings.'),
  (7003, 'Access Setting', 'The user is allowed to examine and change settings.'),
  (8001, 'Create Machine', 'The user is allowed to create machines.'),
  (8002, 'Manage Machine', 'The user is allowed to change the owner, permissions and folder of machines.'),
  (8003, 'Access Machine', 'The user is allowed to examine and change machines.'),
  (8004, 'Control Machine', 'The user is allowed to reboot machines and power them off.'),
  (8101, 'Create Virtual Rack', 'The user is allowed to create virtual racks.'),
  (8102, 'Manage Virtual Rack', 'The user is allowed to change the owner, permissions and folder of virtual racks.'),
  (8103, 'Access Virtual Rack', 'The user is allowed to examine and change virtual racks.'),
  (9001, 'Create Build', 'The user is allowed to create builds.'),
  (9002, 'Manage Build', 'The user is allowed to change the owner, permissions and folder of builds.'),
  (9003, 'Access Build', 'The user is allowed to examine and change builds.'),
  (10001, 'Manage Users', 'The user is allowed to manage users, roles and privileges.'),
  (11001, 'Manage Service', 'The user is allowed to act as the distributed operations manager.');
-- repoupgrade puts this one in force, and grants it as it does so.
UPDATE privileges SET valid = 0 WHERE action = 9002;

CREATE TABLE roles_privileges (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  role_id INTEGER,
  privilege_id INTEGER,
  lmb TEXT,
  lmd INTEGER
);
CREATE INDEX roles_privileges_by_role ON roles_privileges(role_id);

-- The actions that end in 3 are those that give access to an object's data.
INSERT INTO roles_privileges(role_id, privilege_id, lmb, lmd)
SELECT r.id, p.id, 'quillmor', unixepoch() FROM roles r, privileges p
WHERE CASE r.name
  WHEN 'Administrator' THEN p.action != 11001
  WHEN 'Developer' THEN p.action % 10 = 3 OR p.action IN (4001, 6001, 6002, 7001, 7002, 9001)
  WHEN 'Operator1' THEN p.action % 10 = 3 OR p.action IN (8001, 8002, 8004, 8101, 8102, 9001)
  WHEN 'Dizedared Server Mgr' THEN p.action = 11001
END
ORDER BY r.id, p.id;

COMMIT;
