# A run that follows a killed one gives the image that an undisturbed run gives.
. "$FAULTS/common.sh"
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/usr addPathname:/etc removePathname:/usr/share/a/ab)")
await "$job"
sql "DELETE FROM job_contents"

fill() {
  jobfill --jobID="$job" --db="$PWD/$spare_var/Repository.db" --libdirs=opt/Dizedared/etc/libdirs.conf --output >fill.sh
}
renew_spare
fill
mv fill.sh undisturbed.sh
grep -q /usr/share/b/large undisturbed.sh

write=
while write=$(next_write $write) && renew_spare && killed_at "$write" fill; do
  [[ $(spare_sql 'PRAGMA integrity_check') == ok ]]
  fill
  diff undisturbed.sh fill.sh
done
((write > 20))
