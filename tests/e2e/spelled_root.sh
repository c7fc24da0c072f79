# A build by hand names its installation however QMROOT is spelled, as its daemons do: relative, from the folder above
# or through a folder that is missing and a link, with a trailing slash. Its steps run in the job's folder, and find
# the same installation there.
mkdir -p own/etc
echo one >own/etc/one
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"
ln -s . self

# build_as SPELLING FOLDER
# Builds the job again by hand in the folder, with the spelling as QMROOT, and checks what the build recorded.
build_as() {
  rm "$jobs/$job/image.cgz"
  (cd "$2" && QMROOT=$1 build-job -j "$job" -t 1 -o 1 -m b)
  [[ -s $jobs/$job/image.cgz ]]
  qmsh test jobstatus --jobid="$job"
}
build_as "./${QMROOT##*/}/" ..
build_as missing/../self/ "$QMROOT"
