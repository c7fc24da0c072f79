# A rebuild that cannot clear away what the last build left, as a mount in its tree, fails without leaving the last
# image behind, and its log says why.
. "$FAULTS/common.sh"
mkdir -p own/etc
echo kept >own/etc/file
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"
[[ -s $jobs/$job/image.cgz ]]

mkdir -p "$jobs/$job/root/proc"
mount -t tmpfs proc "$jobs/$job/root/proc"
trap 'umount "$jobs/$job/root/proc"' EXIT
if build-job -j "$job" -t 1 -o 1 -m b; then false; fi
busy='Device or resource busy'
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"Job $job error at "*"$busy"* ]]
[[ $(<"$jobs/$job/build.log") == "The build failed: "*"$busy"* && ! -e $jobs/$job/image.cgz ]]
