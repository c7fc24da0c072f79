. "$FAULTS/common.sh"
make_tree own

for importer in treeload srcload; do
  import_undisturbed $importer own
  write=
  while write=$(next_write $write) && renew_spare && killed_at "$write" import_with $importer own; do
    [[ $(spare_sql 'PRAGMA integrity_check') == ok ]]
    # The last writes only move what is committed from the log to the database.
    if [[ $(stored_files) == "$nothing" ]]; then import_with $importer own; fi
    [[ $(stored_files) == "$all" ]]
  done
  ((write > 60))
done
