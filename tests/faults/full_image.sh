# The disk fills under each program that writes an image, and under each step of a build.
. "$FAULTS/common.sh"
make_tree own
load_tree own
recipe=$(recipe addPathname:/)
mount -t tmpfs disk "$jobs"
trap 'umount "$jobs"' EXIT

# fails_for_space KIB COMMAND...
fails_for_space() {
  leave_free "$jobs" "$1"
  if "${@:2}" 2>errors; then false; fi
  [[ -s errors ]]
}
no_space='No space left on device'

echo taken >"$jobs/taken"
large=$(sql "SELECT FileId FROM dentries WHERE pathname = '/usr/share/b/large'")
find own >own.list
for room in 0 600; do
  fails_for_space $room storegetfile -s -p "$jobs" -i "$large" -o large$room
  grep -q "$no_space" errors
  fails_for_space $room cpiopack --completelist=own.list --archive="$jobs/own$room.cgz"
  grep -q "$no_space" errors
done
fails_for_space 0 symtreepack -d opt/Dizedared/var/Repository.db -o "$jobs/links" -b "$large"

has_ended() {
  [[ $(sql "SELECT 1 FROM actions WHERE object = $1 AND type = 'job.build' AND desc IN ('error', 'finish')") ]]
}
# At the log, the script, the small files, the large one, and the archive. Whichever tool finds the disk full, the
# job's status says so.
for room in 0 4 100 800 2000; do
  leave_free "$jobs" $room
  job=$(queue "$recipe")
  until has_ended "$job"; do sleep 0.05; done
  [[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"Job $job error at "*"$no_space"* && ! -e $jobs/$job/image.cgz ]]
done

leave_free "$jobs" 4000
job=$(queue "$recipe")
await "$job"
zcat "$jobs/$job/image.cgz" | cpio -i --to-stdout '*/large' | cmp - own/usr/share/b/large
