# An install gets its turn: it waits for the build that runs as it asks, naming it, while a build that starts meanwhile
# waits for the install, and then runs the programs of the release that the install put in place.
. "$FAULTS/common.sh"
# Each install ends within a bound well below the suite's own, and says what it waited for until then.
install=(timeout -s KILL 100 "$FAULTS/../../scripts/install")
home=$(realpath "$QMROOT/opt/Dizedared")
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"
# The sandbox's programs lead into the stage; once installed, into a release, which the next install replaces.
"${install[@]}" >/dev/null
old=$(readlink -f "$home/sbin/build-job")

# The first build stops as its jobfill starts.
wrap bin/jobfill 'echo "$self" >"$QMROOT/fill"; kill -STOP $$; exec "$real" "$@"'
build-job -j "$job" -t 1 -o 1 -m b &
first=$!
# A test that fails ends what it started, and lets go of the held step.
# timeout leads a process group of its own.
trap 'kill -9 $first ${second-} ${installer:+-$installer} 2>/dev/null || true; kill -CONT ${fill-} 2>/dev/null || true; wait
  cat install.out 2>/dev/null || true' EXIT
fill=$(await_pid "$QMROOT/fill" $first)

asked=$(now)
"${install[@]}" >install.out 2>&1 &
installer=$!
within 6 "$asked" grep -qxF "install: waiting for the build of job $job (build-job $first) to end" install.out
asked=$(now)
build-job -j "$job" -t 1 -o 1 -m b -v 2>second.out &
second=$!
within 6 "$asked" grep -qxF "build-job: waiting for the install of $home to end" second.out
# Neither has passed the other meanwhile.
kill -0 "$installer"
[[ $(readlink -f "$home/sbin/build-job") == "$old" ]]

kill -CONT "$fill"
wait "$first"
ended=$(now)
wait "$installer"
in_time 60 "$ended"
cat install.out
[[ $(tail -n 1 install.out) == "Installed in $home." ]]
wait "$second"
cat second.out
[[ $(readlink -f "$home/sbin/build-job") != "$old" ]]
grep -qF "the new release's build-job builds the job" second.out
