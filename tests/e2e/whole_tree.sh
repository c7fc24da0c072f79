# addPathname:/ gives back what was imported, in the tree and in the archive, and the job's actions tell of it.
mkdir -m 700 own
mkdir -p own/{etc/empty,usr/lib}
echo top >own/top
echo odd >"own/etc/it's \$(odd) %41"
ln -s usr/lib own/lib
load_tree own
load_devices

recipe=$(recipe addPathname:/)
prepared=$(queue "$recipe" --preponly)
job=$(queue "$recipe")
await "$job"

diff -r --no-dereference -x dev own "$jobs/$job/root"
mkdir unpacked
zcat "$jobs/$job/image.cgz" | cpio -i -D unpacked --nonmatching './dev/*'
diff -r --no-dereference -x dev own unpacked
[[ $(zcat "$jobs/$job/image.cgz" | cpio -tvn) =~ crw-rw-rw-\ +[01]\ 0\ +0\ +1,\ +3\ [^/]*(\./)?dev/null ]]
[[ $(stat -c %a "$jobs/$job") == 700 && -z $(find "$jobs/$job" -maxdepth 1 -perm /022) ]]

actions() { sql -newline ' ' "SELECT type || ':' || desc FROM actions WHERE object = $1 AND type LIKE 'job.%'"; }
[[ $(actions "$job") == 'job.request:start job.build:start job.build:size job.build:finish job.request:finish ' ]]
[[ $(qmsh print jobstatus --jobid="$job") == *" size: $(stat -c %s "$jobs/$job/image.cgz") "* ]]

# A job that is only prepared has its contents, and no image.
[[ $(actions "$prepared") == 'job.request:start job.request:finish ' && ! -e $jobs/$prepared/root ]]
[[ $(qmsh print jobs --jobid="$prepared" --contents) == *' /top '* ]]

# Root that may not make devices, as in a user namespace that maps it alone, builds as anyone else does.
if refusal=$(unshare --user --map-root-user true 2>&1); then
  unshare --user --map-root-user build-job -j "$job" -t 1 -o 1 -m b
  [[ $(zcat "$jobs/$job/image.cgz" | cpio -tvn) =~ crw-rw-rw-\ +[01]\ 0\ +0\ +1,\ +3\ [^/]*(\./)?dev/null ]]
  diff -r --no-dereference -x dev own "$jobs/$job/root"
else
  echo "Root without the right to make devices is not tried, since no user namespace can be made here: $refusal" >&2
fi
