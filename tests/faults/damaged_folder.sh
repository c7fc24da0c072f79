# A pipe, a folder or a link in the place of a file that build-job writes in a job's folder, as whoever may write there
# can leave them, holds up no build of the job and fails none: each build replaces them, without waiting on a pipe or
# following a link.
. "$FAULTS/common.sh"
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/usr)")
await "$job"
echo "not the build's" >outside
for kind in pipe folder link; do
  for name in nothing-left leftovers-since build.log image.cgz image.cgz.part fill.sh image.list; do
    rm -rf "${jobs:?}/$job/$name"
    case $kind in
      pipe) mkfifo "$jobs/$job/$name" ;;
      folder) mkdir -p "$jobs/$job/$name/inside" ;;
      link) ln -s "$PWD/outside" "$jobs/$job/$name" ;;
    esac
  done
  # Its steps have no namespace, so that it writes the moment from which the folder may hold what they leave.
  timeout 60 "${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b
  [[ -f $jobs/$job/leftovers-since && ! -L $jobs/$job/leftovers-since ]]
  [[ -f $jobs/$job/nothing-left && ! -L $jobs/$job/nothing-left ]]
  [[ -f $jobs/$job/build.log && ! -L $jobs/$job/build.log && -s $jobs/$job/image.cgz ]]
  [[ $(<outside) == "not the build's" ]]
done
await "$job"
