# The repository's disk fills under a build, or the repository is read-only. The build fails, and its status says why.
. "$FAULTS/common.sh"
mkdir -p own/many
seq 3000 | (cd own/many && split -a 3 -l 1)
load_tree own
job=$(queue "$(recipe addPathname:/)")
await "$job"

# Every change of the contents would fail alike, so the first ends the run. The daemons keep the repository open, so
# its other files are there for a reader.
var=$QMROOT/opt/Dizedared/var
mount --bind "$var" "$var"
mount -o remount,bind,ro "$var"
status=0
jobfill --jobID="$job" --libdirs=opt/Dizedared/etc/libdirs.conf --output >/dev/null 2>errors || status=$?
umount "$var"
((status == 78))
[[ $(grep -c 'attempt to write a readonly database' errors) == 1 ]]

# The spare installation runs the sandbox's programs on a disk of its own, and writes the job's folder into the sandbox.
renew_spare
for folder in bin etc lib libexec sbin share; do ln -s "$QMROOT/opt/Dizedared/$folder" spare/opt/Dizedared; done
cp "$spare_var/Repository.db" repository
mount -t tmpfs disk "$spare_var"
trap 'umount "$spare_var"' EXIT
ln -s "$jobs" "$spare_var/jobs"

recorded_error() {
  spare_sql "SELECT newval FROM actions WHERE object = $job AND type = 'job.build' AND desc = 'error'
             ORDER BY id DESC LIMIT 1"
}
# The disk fills as the build records its start, as jobfill stores the contents, or later.
errors=
for room in 0 64 128 192 256 320 384 448 512; do
  rm -f "$spare_var"/Repository.db*
  cp repository "$spare_var/Repository.db"
  leave_free "$spare_var" $room
  in_spare build-job -j "$job" -t 1 -o 1 -m b || true
  leave_free "$spare_var" 20000
  errors+=$(recorded_error)$'\n'
done
[[ $errors == *"jobfill ended with status 78: Failed to store the contents of job $job (reason: "*" database or disk is full)."* ]]
# Wherever the build fails, its status keeps the database's words and leaves the statement to build.log.
[[ $errors != *'Full query string'* ]]
