# A build looks for what an earlier build of its job left by the mark only where one may have left something. It runs
# among the machine's processes where the kernel gives the test no namespace of its own, as a chroot refuses a user who
# is not root one, since that is where the steps run without a namespace and the mark is all there is.
. "$FAULTS/common.sh"
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"

# A build that ends its own tree leaves nothing to look for: the next build neither looks through /proc nor passes over a
# process that cannot be looked at, here one of the user's that is no build's. A folder whose last build may have left
# something is looked through: one of a release whose steps never had a namespace, which a killed build-job of it
# leaves with a writer that carries the mark, and one where a look passed a process over, until a look passes nothing.
# passed_over_in BUILD_JOB_ERRORS PID
# How often build-job said that it passed over the process. Among the machine's processes, the look meets the user's
# others too, such as a sudo that another test runs, which it cannot read either.
passed_over_in() {
  grep -c "^Passed over while ending what an earlier build of job $job left running: process $2 (" "$1" || true
}
# unreadable_to PID COMMAND...
unreadable_to() {
  ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null -e trace=openat -e inject=openat:error=EMFILE \
    -P "/proc/$1/environ" "${@:2}"
}
# What the test starts ends with it, also where it runs among the machine's processes.
started=()
trap 'kill "${started[@]}" 2>/dev/null || true' EXIT
"${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b
sleep 600 &
stranger=$!
started+=("$stranger")
unreadable_to "$stranger" build-job -j "$job" -t 1 -o 1 -m b 2>errors
[[ $(passed_over_in errors "$stranger") == 0 ]]
kill "$stranger"
rm -f "$jobs/$job/nothing-left"
# It waits between its writes on a pipe that nobody writes to, and so starts nothing, which the look would find anew.
mkfifo silent
(cd "$jobs/$job" && exec env QMBUILD="$jobs/$job $(stat -c %d:%i "$jobs/$job")" bash -c \
  'exec 3<>"$0"; while :; do echo >>written; read -rt 0.01 -u 3 || true; done' "$PWD/silent") &
writer=$!
started+=("$writer")
until [[ -s $jobs/$job/written ]]; do sleep 0.01; done
unreadable_to "$writer" build-job -j "$job" -t 1 -o 1 -m b 2>errors
[[ $(passed_over_in errors "$writer") == 1 ]]
kill -0 "$writer"
build-job -j "$job" -t 1 -o 1 -m b 2>errors
[[ $(passed_over_in errors "$writer") == 0 ]]
gone_soon "$writer"

# A build-job killed while its step runs without a namespace leaves what the step started, which carries the mark, and
# the next build ends it, saying so once, as it goes and in its log. What began before the folder could hold anything
# of a build, here a process of the user's whose environment the look could not read, is none of the build's: it is
# passed over without a word, and the folder says again that nothing is left. The killed build keeps a moment of its
# own only in a folder that says that nothing is left: among the machine's processes, the build before it may have met
# another of the user's that it could not read (a sudo that another test runs), and so have left the folder to be
# looked through again from the moment that it kept, before this process began.
: >"$jobs/$job/nothing-left"
sleep 600 &
before=$!
started+=("$before")
wrap bin/jobfill "$(printf '%s' 'sleep 600 & echo "$! $space" >"$QMROOT/left"; exec sleep 600')"
"${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b 2>/dev/null &
left=$(await_pid left $!)
started+=("$left")
kill -9 "$(ancestor_named "$left" build-job)"
if wait $!; then false; fi
unwrap_all
[[ ! -e $jobs/$job/nothing-left ]]
kill -0 "$left"
unreadable_to "$before" build-job -j "$job" -t 1 -o 1 -m b 2>errors
[[ $(passed_over_in errors "$before") == 0 ]] || { cat errors >&2; false; }
ended="^Ended what an earlier build of job $job left running: (.*, )?process $left \\(sleep\\)(,|$)"
[[ $(grep -cE "$ended" errors) == 1 && $(grep -cE "$ended" "$jobs/$job/build.log") == 1 ]]
gone_soon "$left"
# Unless the look met another of the user's processes that it could not read, as among the machine's processes.
if ! grep -q "^Passed over " errors; then [[ -e $jobs/$job/nothing-left ]]; fi
kill -0 "$before"

# A build-job killed in a namespace of process ids of its own, as `unshare --pid --fork` starts one, with a /proc of its
# own or without, while its step runs without a namespace: what it kept of that namespace, which /proc may not show
# here, is passed over by the next build alone, and no later build says a word of it.
in_own_pids=(unshare --pid --fork --kill-child)
((EUID == 0)) || in_own_pids=(unshare --user --map-current-user --pid --fork --kill-child)
for proc in "" --mount-proc; do
  if ! reason=$("${in_own_pids[@]}" $proc true 2>&1); then
    echo "No build runs in a namespace of process ids of its own here (unshare ${proc:---pid}): $reason" >&2
    continue
  fi
  : >"$jobs/$job/nothing-left"
  rm -f "$QMROOT/left"
  wrap bin/jobfill 'echo $$ >"$QMROOT/left"; exec sleep 600'
  "${in_own_pids[@]}" $proc "${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b 2>/dev/null &
  until [[ -s $QMROOT/left ]]; do sleep 0.01; done
  kill -9 $!
  if wait $!; then false; fi
  unwrap_all
  for run in 1 2 3; do
    build-job -j "$job" -t 1 -o 1 -m b 2>errors
    ((run == 1)) || ! grep "namespace of process ids" errors || { echo "build $run, unshare ${proc:---pid}" >&2; false; }
  done
done
