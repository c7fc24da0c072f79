# An upgrade that follows a killed one ends where an undisturbed upgrade does.
. "$FAULTS/common.sh"
mkdir -p "$spare_var"
cat opt/Dizedared/share/schema.sql "$FAULTS/../upgrade/old_repository.sql" | spare_sql
mv "$spare_var/Repository.db" old.db

make_old() { rm -f "$spare_var"/* && cp old.db "$spare_var/Repository.db"; }
# Without the times of day, in seconds or milliseconds.
dump() { spare_sql .dump | sed -E 's/\b[0-9]{10}([0-9]{3})?\b/TIME/g'; }

make_old
in_spare repoupgrade
dump >undisturbed.sql

write=
while write=$(next_write $write) && make_old && killed_at "$write" in_spare repoupgrade; do
  [[ $(spare_sql 'PRAGMA integrity_check') == ok ]]
  in_spare repoupgrade
  dump | diff undisturbed.sql -
done
((write > 100))
