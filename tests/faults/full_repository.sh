# The disk fills at the first rows, among the small files, within the large one, and only as the log is moved into the
# database. Success always means that everything is stored.
. "$FAULTS/common.sh"
make_tree own
mkdir -p "$spare_var"
mount -t tmpfs disk "$spare_var"
trap 'umount "$spare_var"' EXIT

for importer in treeload srcload; do
  import_undisturbed $importer own
  outcomes=
  for room in 0 32 64 400 1200 2400; do
    renew_spare
    leave_free "$spare_var" $room
    if import_with $importer own 2>errors; then outcome=all; else outcome=nothing; fi
    leave_free "$spare_var" 20000
    [[ $outcome == all ]] || grep -qE 'disk is full|disk I/O error' errors
    [[ $(spare_sql 'PRAGMA integrity_check') == ok && $(stored_files) == "${!outcome}" ]]
    outcomes+=" $outcome"
  done
  [[ $outcomes == ' nothing '*' all' ]]
done
