-- Turns a bare repository into one from before the first update, with a little of everything that is migrated.
DROP TABLE server_roles; DROP TABLE dependencies; DROP TABLE setting_keys; DROP TABLE setting_validators;
DROP TABLE uci_types; DROP TABLE uci_components; DROP TABLE component_contents; DROP TABLE component_groupings;
DROP TABLE uci_tables; DROP TABLE recipe_types; DROP TABLE platform_graph; DROP TABLE job_outputs;
DROP TABLE build_groups; DROP TABLE buildgroup_machines; DROP TABLE package_categories; DROP TABLE interfaces;
ALTER TABLE job_contents DROP given;

ALTER TABLE tesapps RENAME svcsectionname TO svcsecurity;
ALTER TABLE packages DROP category;
ALTER TABLE families DROP os; ALTER TABLE families DROP flags;
DROP INDEX jobs_by_build_group; DROP INDEX jobs_by_batch; DROP INDEX jobs_by_machine;
ALTER TABLE jobs DROP folder; ALTER TABLE jobs DROP flags;
ALTER TABLE jobs DROP buildgroup_id; ALTER TABLE jobs DROP batch_number;
ALTER TABLE recipes DROP family_id;
ALTER TABLE recipes RENAME type_id TO app_id; ALTER TABLE recipes RENAME base_obj_id TO kern_id;
ALTER TABLE machines DROP smid; ALTER TABLE machines DROP flags; ALTER TABLE machines DROP pln_url;
ALTER TABLE machines DROP pxe_if; ALTER TABLE machines DROP bmc_if;
ALTER TABLE machines ADD pxe_eth_addr TEXT; ALTER TABLE machines ADD pxe_ip_addr TEXT;
ALTER TABLE machines ADD bmc_eth_addr TEXT; ALTER TABLE machines ADD bmc_ip_addr TEXT;

INSERT INTO setting_action_types(name) VALUES ('Set Registry Key');

-- The second family has no media to move.
INSERT INTO families(id, name, version, arch) VALUES (1, 'CentOS', '5.4', 'i386'), (2, 'Bare', '1', 'i386');
INSERT INTO distributions(id, name, family) VALUES (1, 'base', 1), (2, 'base', 2);
INSERT INTO packages(id, distribution, family, os, name) VALUES (1, 1, 1, 'CENTOS5.4', 'kernel'), (2, 2, 2, 'linux', 'x');
INSERT INTO dentries(FileId, DirId, FileName, pathname, Directory, Mode, family, distribution, package) VALUES
  (10, 0, 'vmlinuz-2.6', '/boot/vmlinuz-2.6', 0, 0x81A4, 1, 1, 1),
  (11, 1, 'family-1', '/@Dizedared@/family-1', 1, 0x41ED, -1, -1, -1),
  (12, 11, 'distribution-1', '/@Dizedared@/family-1/distribution-1', 1, 0x41ED, -1, -1, -1),
  (13, 12, 'disc-1', '/@Dizedared@/family-1/distribution-1/disc-1', 1, 0x41ED, -1, -1, -1),
  (14, 13, 'SRPMS', '/@Dizedared@/family-1/distribution-1/disc-1/SRPMS', 1, 0x41ED, -1, -1, -1),
  (15, 14, 'a.rpm', '/@Dizedared@/family-1/distribution-1/disc-1/SRPMS/a.rpm', 0, 0x81A4, -1, -1, -1);

INSERT INTO recipes(id, name, kern_id, user_name, group_name, user_perm, folder, lmb)
VALUES (1, 'web', 10, 'ann', 'staff', 6, 1, 'ann');
INSERT INTO recipe_attributes(object_id, attr_name, attr_value, folder) VALUES (1, 'qm.recipeguest', 'DAB', 1);

-- Job 1 was built before any note was kept of what a build adds: one of its rows is its owner's, the other its build's.
INSERT INTO job_contents(jobid, dentryid, sequence) VALUES (1, 10, 1), (1, 15, 2);

INSERT INTO machines(id, name, vrack, folder, pxe_eth_addr, pxe_ip_addr)
VALUES (1, 'node', 1, 1, '00:50:56:00:00:01', '10.0.0.1');

INSERT INTO settings2(parent, key, targetname, targetcontents, targetfileid, actiontypeid, type, rankid, rankvalue, flags,
                      recipeid, jobid, user_name, group_name, folder)
VALUES (-1, 'node.admin.password', 'PASSWORD', 'secret', -1, 1, 'Set Variable', 1, 1, 2, -1, -1, 'ann', 'staff', 1);
