# A step leaves a process that SIGKILL cannot end, held inside an exec by a file system that does not answer. The build
# fails within a bound, naming it, with a namespace for its steps and without one; the job daemon goes on to the next
# job; and once the file system answers, the next build of the job ends 0.
. "$FAULTS/common.sh"
# Its file system must show nowhere else, which only a / that is a mount can promise.
if ((EUID != 0)) || [[ ! -c /dev/fuse ]] || ! mountpoint -q /; then
  echo "No process can be held inside an exec here, which takes root, /dev/fuse and a / that is a mount." >&2
  skip
fi
make_tree own
load_tree own
files=$(recipe addPathname:/usr addPathname:/etc)

# hold DIR
# Mounts at DIR a file system whose program is held inside its exec until its server, the last of $servers, lets it go.
servers=()
hold() {
  mkdir "$1"
  "$SUPPORT/held-exec" "$PWD/$1" /bin/sleep >"$1.said" &
  servers+=($!)
  eventually grep -qx ready "$1.said"
}
let_go() {
  local server
  for server in "${servers[@]}"; do kill "$server" 2>/dev/null || true; done
  umount -l "$PWD"/held* 2>/dev/null || true
}
trap let_go EXIT

# held_in_exec PID
# Whether the process waits inside its exec for the file system's answer. Once the file system holds its look, the
# process may not have gone to sleep on it yet: on a busy machine it is still on its way for a moment.
held_in_exec() { [[ $(</proc/$1/wchan) == request_wait_answer && $(</proc/$1/comm) == program ]]; }
# holds DIR
# Whether the file system of DIR holds a program inside its exec, which no signal ends from then on.
holds() { grep -qx held "$1.said"; }

# stamp_build_jobs
# Has build-job run without a namespace, and write to `build-jobs`, in microseconds, when each starts, with its
# arguments, and when it ends, however it ends; it then ends as build-job did, for the job daemon to see.
stamp_build_jobs() {
  wrap sbin/build-job "echo \"start \$(date +%s%6N) \$*\" >>\"\$QMROOT/build-jobs\"
$(printf '%q ' "${without_namespace[@]}")\"\$real\" \"\$@\"
status=\$?
echo \"end \$(date +%s%6N)\" >>\"\$QMROOT/build-jobs\"
if [ \$status -gt 128 ]; then kill -\$((status - 128)) \$\$; fi
exit \$status"
}
# short_gap_before JOB
# Whether the job daemon started the build-job of the job no more than 3 s after the end of the one before. If not, it
# says what the daemon logged meanwhile, and how much the machine's processes waited for its disk, where the daemon's
# list of jobs is synced as one job leaves and again as the next starts, and for its processors.
short_gap_before() {
  local moments
  mapfile -t moments < <(awk -v job="$1" '$1 == "end" { ended = $2 }
    $1 == "start" && $3 == "-j" && $4 == job { print ended; print $2; exit }' build-jobs)
  ((${#moments[@]} == 2 && moments[1] - moments[0] <= 3000000)) || {
    echo "The build-job of job $1 started more than 3 s after the one before:" >&2
    cat build-jobs >&2
    echo "The job daemon logged meanwhile:" >&2
    awk -v run="Run job $1." '/ Normal job child process end: / { said = "" } { said = said $0 "\n" }
      index($0, run) { printf "%s", said; exit }' opt/Dizedared/logs/QMjobd.log >&2
    grep -H . /proc/pressure/io /proc/pressure/cpu >&2 || true
    false
  }
}

# How long build-job gives what a step leaves to end before it names what the kernel holds: the grace and the wait for
# SIGKILL (kLeftoverGrace and kKilledWithin), from the end of the step or of its namespace's first process.
ending=5

# leave_held DIR
# Has the fill leave the held program of DIR behind once it is held, and name it, and write the moment that the fill
# ends in `stepped`.
leave_held() {
  rm -f stepped
  wrap bin/jobfill "$(printf '%q 600 & echo "$! $space" >"$QMROOT/left"
while kill -0 $! && ! grep -qx held %q; do sleep 0.01; done
"$real" "$@"
status=$?
date +%%s%%6N >"$QMROOT/stepped"
exit $status' "$PWD/$1/program" "$PWD/$1.said")"
}

# Through the job daemon, whose steps have a namespace of their own.
hold held
leave_held held
job=$(queue "$files")
await_written stepped
within $ending "$(<stepped)" failed "$job"
inside=$(await_pid left)
held_in_exec "$inside"
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"is held by what its build left running, which does not end: process $inside (program)"* ]]
rm left
unwrap_all

# The job daemon builds the next job meanwhile, and never waited for what it adopted, which the kernel holds.
next=$(queue "$files")
await "$next"
held_in_exec "$inside"
if grep 'left running does not end' opt/Dizedared/logs/QMjobd.log; then false; fi

# Without a namespace, build-job finds it by its tree.
hold held2
leave_held held2
if "${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b; then false; fi
in_time $ending "$(<stepped)"
unconfined=$(await_pid left)
held_in_exec "$unconfined"
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"is held by what its build left running, which does not end: process $unconfined (program)"* ]]
rm left
unwrap_all

# Its namespace's first process killed while the step runs beside it: the kernel ends the namespace, which the held
# program holds, and build-job ends within a bound all the same.
hold held3
wrap bin/jobfill "$(printf '%q 600 & echo "$! $space" >"$QMROOT/left"; sleep 600' "$PWD/held3/program")"
build-job -j "$job" -t 1 -o 1 -m b 2>/dev/null &
killed=$(await_pid left $!)
until holds held3; do
  kill -0 $!
  sleep 0.01
done
eventually held_in_exec "$killed"
step=$(ancestor_named "$killed" build-step)
at=$(now)
kill -9 "$step"
if wait $!; then false; fi
in_time $ending "$at"
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"is held by what its build left running, which does not end: process $killed (program)"* ]]
unwrap_all

# Once the file systems answer, the held processes end, and so does the next build of the job, with 0.
kill -USR1 "${servers[@]}"
gone() { [[ ! -e /proc/$inside && ! -e /proc/$unconfined && ! -e /proc/$killed ]]; }
eventually gone
build-job -j "$job" -t 1 -o 1 -m b
await "$job"

# What the namespace's first process names as it gives up on it, but which ends before build-job looks itself, has
# ended: the build goes on, and ends 0. A tracer of that process alone stops it once it has told, at its first send
# since the tracer came, which the fill waits for; build-job's own sends and those of its later steps go untraced.
hold held4
rm -f left traced
wrap bin/jobfill "$(printf '%q 600 & echo "$! $space" >"$QMROOT/left"
while kill -0 $! && ! grep -qx held %q; do sleep 0.01; done
until [ -e "$QMROOT/traced" ]; do sleep 0.01; done
exec "$real" "$@"' "$PWD/held4/program" "$PWD/held4.said")"
build-job -j "$job" -t 1 -o 1 -m b &
builder=$!
late=$(await_pid left $builder)
step=$(ancestor_named "$late" build-step)
# Only strace's own word tells that it holds the step: /proc shows the step as traced as soon as strace has seized it,
# and until strace has interrupted it too, what the step does passes untraced.
strace --quiet=exit,personality -o "$QMROOT/telling" -e trace=sendto -e inject=sendto:signal=SIGSTOP:when=1 \
  -p "$step" 2>"$QMROOT/attaching" &
tracer=$!
until grep -qF "Process $step attached" "$QMROOT/attaching"; do
  kill -0 "$tracer"
  sleep 0.01
done
touch "$QMROOT/traced"
until grep -qx -- '--- stopped by SIGSTOP ---' "$QMROOT/telling"; do
  kill -0 "$builder" "$tracer"
  sleep 0.01
done
grep -q '^sendto(.*"process [0-9]* (program)"' "$QMROOT/telling"
kill -USR1 "${servers[-1]}"
ended() { [[ $(cut -d' ' -f3 "/proc/$late/stat") == Z ]]; }
eventually ended
kill -CONT "$step"
wait "$builder"
wait "$tracer"
await "$job"

# Through the job daemon, with steps that have no namespace: the build fails naming what it left held, and the daemon
# waits neither for that again nor for anything else before it starts the next job, by its own log: short of the look's
# patience of 5 s, with room for a loaded machine.
unwrap_all
hold held5
rm -f left
# Only the first build is held.
wrap bin/jobfill "$(printf 'if mkdir "$QMROOT/once" 2>/dev/null; then %q 600 & echo "$! $space" >"$QMROOT/left"
  while kill -0 $! && ! grep -qx held %q; do sleep 0.01; done; fi
  exec "$real" "$@"' "$PWD/held5/program" "$PWD/held5.said")"
stamp_build_jobs
failed=$(queue "$files")
next=$(queue "$files")
await "$next"
unconfined=$(await_pid left)
held_in_exec "$unconfined"
[[ $(qmsh print jobstatus --jobid="$failed" 2>&1) == *"is held by what its build left running, which does not end: process $unconfined (program)"* ]]
unwrap_all
short_gap_before "$next"

# Without a namespace, the build after a killed one ends what that one left as it takes the folder, short of the look's
# patience of 5 s from its own start, with room for a loaded machine. Beside a process of the user's that has been held
# inside an exec since before the builds, it does the same and names nothing more: that process is none of the builds',
# and is not waited for.
# after_killed: has a build be killed beside what it left, and the next one end it; that one's errors go to `said`.
after_killed() {
  rm -f left ended started stepped
  wrap bin/jobfill "$(printf '%s' 'sh -c '\''trap "date +%s%6N >\"$QMROOT/ended\"; exit 0" TERM
    while :; do sleep 0.01; done'\'' & echo "$! $space" >"$QMROOT/left"; exec sleep 600')"
  "${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b 2>/dev/null &
  local killed=$!
  kill -9 "$(ancestor_named "$(await_pid left $killed)" build-job)"
  if wait "$killed"; then false; fi
  unwrap_all
  # The look's bound begins as build-job starts, not as the shell gets round to starting it, and the look is over once
  # the build's first step starts: what the build does after it, which a loaded machine stretches, is none of it.
  wrap sbin/build-job 'date +%s%6N >"$QMROOT/started"; exec "$real" "$@"'
  wrap bin/jobfill 'date +%s%6N >"$QMROOT/stepped"; exec "$real" "$@"'
  build-job -j "$job" -t 1 -o 1 -m b 2>said
  unwrap_all
  local started ended stepped
  started=$(<started)
  ended=$(<ended)
  stepped=$(<stepped)
  in_time 0 "$started" "$ended"
  # A look that waited for what it could not tell names it, in what the build said.
  in_time 0 "$started" "$stepped" || {
    echo "The build's first step came $(((stepped - started) / 1000)) ms after its start, and it said:" >&2
    cat said >&2
    false
  }
}
# What the job daemon's build left held goes first, so that the first is alone.
kill -USR1 "${servers[-1]}"
ended_or_gone() { [[ ! -e /proc/$1 || $(cut -d' ' -f3 "/proc/$1/stat") == Z ]]; }
eventually ended_or_gone "$unconfined"
after_killed
# The folder is settled before the process held since before the next builds starts: the next killed build keeps the
# moment of its own start, after that process's, rather than one from before it.
[[ -e opt/Dizedared/var/jobs/$job/nothing-left ]] || {
  echo "The build after the first killed one left the folder unsettled, and it said:" >&2
  cat said >&2
  false
}
hold held6
(cd held6 && exec ./program 600) &
before=$!
until holds held6; do sleep 0.01; done
eventually held_in_exec "$before"
after_killed
if grep -F "process $before " said; then false; fi
held_in_exec "$before"

# Through the job daemon without a namespace, three builds in a row are killed, each by its fill, which has left a
# process held by a file system that does not answer, its mark as it was: in a read, one that SIGKILL already waits
# for, whose environment can be read; inside an exec, where it cannot; and in a read, one that nobody has made to end.
# The daemon names each at once, ends it only as far as its grace, waits for none again, and starts each next job
# within 3 s. Each holds a file system of its own, since a read waits for the page that another read holds.
unwrap_all
for build in 1 2 3; do hold "held7$build"; done
rm -f left builds
wrap bin/jobfill "$(printf 'build=$(($(cat "$QMROOT/builds" 2>/dev/null || echo 0) + 1)); echo $build >"$QMROOT/builds"
held=%q$build
if [ $build -le 3 ]; then
  if [ $build = 2 ]; then
    "$held/program" 600 &
  else
    dd if="$held/program" of=/dev/null bs=4096 skip=1 count=1 2>/dev/null &
  fi
  until grep -qx held "$held.said" && [ "$(cat /proc/$!/wchan)" = request_wait_answer ]; do
    kill -0 $! || exit 1
    sleep 0.01
  done
  echo "$! $space" >>"$QMROOT/left"
  if [ $build = 1 ]; then kill -9 $!; fi
  kill -9 $PPID
  exec sleep 600
fi
exec "$real" "$@"' "$PWD/held7")"
stamp_build_jobs
killed=()
for _ in 1 2 3; do killed+=("$(queue "$files")"); done
plain=$(queue "$files")
await "$plain"
unwrap_all
mapfile -t held < <(cut -d' ' -f1 left)
((${#held[@]} == 3))
log=opt/Dizedared/logs/QMjobd.log
names=(dd program dd)
for build in 0 1 2; do
  failed "${killed[build]}"
  said="Passed over while ending what the build of job ${killed[build]} left running: process ${held[build]} (${names[build]}), "
  if ((build == 1)); then said+="whose environment cannot be read yet, and "; fi
  grep -qF "${said}which has been made to end" "$log"
  # What nobody had made to end, the daemon names as its grace ends.
  said="What the build of job ${killed[build]} left running does not end: process ${held[build]} (${names[build]})"
  if ((build == 0)) && grep -qF "$said" "$log"; then false; fi
  ((build == 0)) || grep -qF "$said" "$log"
done
for job in "${killed[@]:1}" "$plain"; do short_gap_before "$job"; done
