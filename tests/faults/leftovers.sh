# Nothing of a build outlives it, however it ends: not the tools of a killed jobfill, not the packer of a killed
# build-job, not what the fill leaves in the background, nor their temporary files. A rebuild ends what an earlier
# build left running, or says what it cannot end.
. "$FAULTS/common.sh"
make_tree own
printf '#!/bin/sh\n' >own/usr/share/script
chmod +x own/usr/share/script
load_tree own
files=$(recipe addPathname:/usr addPathname:/etc)

# await_error JOB
await_error() {
  until [[ $(qmsh print jobstatus --jobid="$1" 2>&1) == *"Job $1 error at "* ]]; do sleep 0.01; done
}

# The key that fakeroot's daemon passes on to the processes that work under it, if the process does.
fakeroot_key() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^FAKEROOTKEY=//p'; }
# fakeroot_objects KEY [PID]
# The System V queues and semaphore of the fakeroot daemon of the key: they have that key and the two after it. Those
# that the process sees, whose step may have them in a namespace of its own, or else ours.
fakeroot_objects() {
  local enter=()
  if [[ -n ${2-} ]]; then
    enter=(nsenter -t "$2" -i)
    ((EUID == 0)) || enter=(nsenter -t "$2" -U -i --preserve-credentials)
  fi
  "${enter[@]}" awk -v key="$1" 'FNR > 1 && $1 >= key && $1 <= key + 2' /proc/sysvipc/{msg,sem}
}

# A packer that starts a process that leaves its session and ignores SIGTERM, names both for await_pid, and stops
# itself, so that it would never end by itself.
packer='setsid sh -c '"'"'trap "" TERM; echo $$ $(readlink /proc/self/ns/pid) >"$QMROOT/left"; exec sleep 600'"'"' &
until [ -s "$QMROOT/left" ]; do sleep 0.01; done
echo $self >"$QMROOT/cpiopack"; kill -STOP $$; exec "$real" "$@"'
none_exist() {
  local file
  for file; do [[ ! -e $file ]] || return 1; done
}

# all_gone JOB [TEMPORARY_FILE...]
# Within 5 s of the build's end, no process of it lives and none of the files is there.
all_gone() {
  local try
  for ((try = 0; try < 500; ++try)); do
    if [[ -z $(of_the_build "$1") ]] && none_exist "${@:2}"; then return 0; fi
    sleep 0.01
  done
  of_the_build "$1"
  false
}

# A jobfill that is killed while its contentload waits for storegetreqlist, which stops it.
wrap libexec/storegetreqlist 'echo $parent >"$QMROOT/contentload"; kill -STOP $PPID; exec "$real" "$@"'
job=$(queue "$(recipe blueprintPathname:/usr/share/script)")
contentload=$(await_pid contentload)
jobfill=$(parent_of "$contentload")
temporary=("jobfill_seedfiles_${job}_tmp.$(own_id "$jobfill")" "contentload_storegetreqlist-0_tmp.$(own_id "$contentload")")
ls "${temporary[@]/#/$jobs/$job/tmp/}"
kill -9 "$jobfill"
await_error "$job"
all_gone "$job" "$jobs/$job/tmp" "${temporary[@]/#//tmp/}"
unwrap_all

# A build-job that is killed while cpiopack packs, beside a leftover that ignores SIGTERM: its steps, which have a
# namespace of their own, end with it, and so do the System V objects of fakeroot's daemon, which works in the folder
# too for anyone but root, in a session of its own.
wrap bin/cpiopack "$packer"
job=$(queue "$files")
cpiopack=$(await_pid cpiopack)
left=$(await_pid left)
held=$(of_the_build "$job")
[[ $EUID == 0 || $(for process in $held; do cat "/proc/$process/comm"; done) == *faked* ]]
key=$(fakeroot_key "$cpiopack")
[[ $EUID == 0 || $(fakeroot_objects "$key" "$cpiopack" | wc -l) == 3 ]]
kill -9 "$(ancestor_named "$cpiopack" build-job)"
gone_soon "$left" "$cpiopack" $held
await_error "$job"
all_gone "$job"
[[ -z $key || -z $(fakeroot_objects "$key") ]]
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *'build-job terminated by signal 9'* ]]
unwrap_all
rm left cpiopack

# Where the kernel gives the steps no namespace, or refuses their first process build-job's end, which would let it
# outlive a killed build-job with its step, the log says so once, and what a killed build-job left is ended as the
# next build of the job begins, which says so. Until then fakeroot's daemon keeps its objects, and asked to end then,
# it removes them.
refused_parent_death=("$SUPPORT/refused-parent-death")
# Each way, as what runs build-job so, and what the log names as refused.
refusals=(
  'without_namespace clone: Operation not permitted'
  'refused_parent_death prctl(PR_SET_PDEATHSIG)'
)
for refusal in "${refusals[@]}"; do
  runner="${refusal%% *}[@]"
  wrap bin/cpiopack "$packer"
  "${!runner}" build-job -j "$job" -t 1 -o 1 -m b &
  cpiopack=$(await_pid cpiopack $!)
  left=$(await_pid left)
  key=$(fakeroot_key "$cpiopack")
  kill -9 "$(ancestor_named "$cpiopack" build-job)"
  if wait $!; then false; fi
  [[ $(grep -c 'without a process-id namespace of their own' "$jobs/$job/build.log") == 1 ]]
  grep -qF "which the kernel refuses (${refusal#* }" "$jobs/$job/build.log"
  kill -0 "$left"
  [[ $EUID == 0 || $(fakeroot_objects "$key" | wc -l) == 3 ]]
  unwrap_all
  build-job -j "$job" -t 1 -o 1 -m b 2>errors
  if kill -0 "$left" 2>/dev/null; then false; fi
  grep -E "^Ended what an earlier build of job $job left running: (.*, )?process $left \\(" errors
  [[ -z $key || -z $(fakeroot_objects "$key") ]]
  rm left cpiopack
done

# The job daemon adopts what a build-job that it started leaves, and ends it by its tree once the build-job has ended,
# also what carries no mark.
wrap sbin/build-job "exec ${without_namespace[*]} \"\$real\" \"\$@\""
wrap bin/cpiopack "${packer/setsid/env -u QMBUILD setsid}"
job=$(queue "$files")
cpiopack=$(await_pid cpiopack)
left=$(await_pid left)
kill -9 "$(ancestor_named "$cpiopack" build-job)"
await_error "$job"
left_gone() { ! kill -0 "$left" 2>/dev/null; }
eventually left_gone
all_gone "$job"
unwrap_all
rm left cpiopack

# A fill that leaves a process in the background: a rebuild takes the folder at once, as the next job does.
wrap bin/jobfill '"$real" "$@" && echo "sleep 60 &"'
job=$(queue "$files")
await "$job"
all_gone "$job"
timeout 30 build-job -j "$job" -t 1 -o 1 -m b
next=$(queue "$files")
await "$next"
all_gone "$next"
unwrap_all

# Where the kernel refuses pidfds, as a kernel before them or an older filter of a container's system calls does,
# builds run by the ids and start times of their processes.
for error in ENOSYS EPERM; do
  # LeakSanitizer cannot look at a process that is traced.
  ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null \
    -e inject=pidfd_open,pidfd_send_signal:error=$error build-job -j "$job" -t 1 -o 1 -m b
done

# What a killed build left running in the folder, which its mark names by path, device and inode. A rebuild whose
# signal the kernel refuses says so at once and gives up. Whoever takes the folder then ends it.
# Its steps had no namespace of their own, as the folder says.
rm -f "$jobs/$job/nothing-left"
(cd "$jobs/$job" && exec env QMBUILD="$jobs/$job $(stat -c %d:%i "$jobs/$job")" sleep 60) &
left=$!
# The look reads the mark, which only an exec that is done has laid out.
until grep -qz '^QMBUILD=' "/proc/$left/environ"; do sleep 0.01; done
# LeakSanitizer cannot look at a process that is traced.
if ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null -e inject=pidfd_send_signal:error=EPERM \
  build-job -j "$job" -t 1 -o 1 -m b; then
  false
fi
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"is held by what its build left running, which does not end: process $left (sleep), to which the kernel refuses a signal: Operation not permitted"* ]]
build-job -j "$job" -t 1 -o 1 -m b
if wait "$left"; then false; fi
await "$job"

# A build-job that is killed while the first process of its step has not yet taken build-job's end as its own: the
# step never starts, as it waits for a word that build-job sends only once it has. The tracer stops that process as it
# closes what it does not keep, just before it takes build-job's end; build-job itself closes nothing so.
wrap bin/jobfill 'echo $$ >"$QMROOT/started"; exec "$real" "$@"'
# LeakSanitizer cannot look at a process that is traced.
ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -f -qq -o "$QMROOT/closing" -e trace=close_range \
  -e inject=close_range:signal=SIGSTOP:when=1 build-job -j "$job" -t 1 -o 1 -m b &
tracer=$!
until step=$(awk '/ --- stopped by SIGSTOP ---$/ { print $1; exit }' "$QMROOT/closing") && [[ -n $step ]]; do
  kill -0 "$tracer"
  sleep 0.01
done
builder=$(pgrep -P "$tracer")
[[ $(parent_of "$step") == "$builder" ]]
kill -9 "$builder"
# Continued only once build-job has ended, it cannot take that end as its own.
for ((try = 0; try < 10; ++try)); do
  gone_soon "$builder" && break
done
gone_soon "$builder"
kill -CONT "$step"
gone_soon "$step"
if wait "$tracer"; then false; fi
[[ ! -e started ]]
unwrap_all

# The first process of a step that ends at any moment of its start: build-job, which keeps no copy of that process's
# end of their socket, sees it end at once, and the build fails saying so; through the job daemon, the next job is
# built. build-job gives a first process whose end it has seen 5 s at the most. The tracer kills it as it enters the
# Nth call of a kind, which build-job makes fewer times, or only once the first step has begun.
moments=(
  'prctl 2'  # as it names itself, once it has taken build-job's end as its own, before it answers
  'mount 1'  # in its mounts, once it has been told to go
  'sendto 2' # as it tells how its /proc went
)
# killing_at CALL N
# Sets $killing to what runs a build-job whose step's first process is killed at that call, and traces it.
killing_at() {
  # LeakSanitizer cannot look at a process that is traced.
  killing=(env "ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0" strace -f -qq -o "$QMROOT/trace" -e trace="$1"
    -e inject="$1:signal=SIGKILL:when=$2")
}
# await_killed PROCESS
# Until the trace shows the step's first process killed, while the process that runs the build lives. One that has
# ended meanwhile, as a build-job ends at once once the kill has come, has written its whole trace: the kill is in it,
# or it never came.
await_killed() {
  until grep -q 'killed by SIGKILL' trace 2>/dev/null; do
    kill -0 "$1" 2>/dev/null || grep -q 'killed by SIGKILL' trace
    sleep 0.01
  done
}
ended() { ! kill -0 "$1" 2>/dev/null; }
said_never_began() {
  [[ $(qmsh print jobstatus --jobid="$1" 2>&1) == *'jobfill never began: the first process of its namespace ended as it started, with status 137.'* ]]
}
for moment in "${moments[@]}"; do
  killing_at $moment
  "${killing[@]}" build-job -j "$job" -t 1 -o 1 -m b &
  await_killed $!
  within 5 "$(now)" ended $!
  if wait $!; then false; fi
  said_never_began "$job"
  rm trace
  wrap sbin/build-job "exec $(printf '%q ' "${killing[@]}")\"\$real\" \"\$@\""
  held=$(queue "$files")
  until [[ -e trace ]]; do sleep 0.01; done
  unwrap_all
  next=$(queue "$files")
  await_killed "$(pgrep -x qmjobd)"
  within 5 "$(now)" failed "$held"
  said_never_began "$held"
  await "$next"
  rm trace
done

# Root's steps need no fakeroot. So root also has an account without privileges build in an installation of its own,
# and kills that build while it packs. No daemon waits for that build: fakeroot's daemon and its System V objects stay
# until the next build of the job takes the folder, and the daemon, asked to end then, removes them.
((EUID == 0)) || exit 0
open_to_others "A build as an account that is not root"
unprivileged=$(mktemp -d)
# A user id that no account or group of this machine has.
account=61001
while getent passwd $account >/dev/null || getent group $account >/dev/null; do ((++account)); done
# What is left of that build if the test fails is ended as a taker of the folder would end it.
end_unprivileged() {
  local left
  left=$(jobs=$unprivileged/opt/Dizedared/var/jobs of_the_build "$job")
  if [[ -n $left ]]; then
    kill -TERM $left 2>/dev/null || true
    kill -CONT $left 2>/dev/null || true
  fi
  rm -rf "$unprivileged"
}
trap end_unprivileged EXIT
# as_unprivileged COMMAND...
as_unprivileged() (
  home=$unprivileged/opt/Dizedared
  cd "$unprivileged"
  QMROOT=$unprivileged PATH=$home/sbin:$home/bin:$home/libexec:/usr/sbin:/usr/bin:/sbin:/bin \
    NSS_WRAPPER_PASSWD=$unprivileged/etc/passwd NSS_WRAPPER_GROUP=$unprivileged/etc/group \
    exec setpriv --reuid=$account --regid=$account --clear-groups "$@"
)
if ! reason=$(as_unprivileged true 2>&1); then
  echo "No build can be run as an account that is not root here, since setpriv is refused: $reason" >&2
  skip
fi
# Its own copy of the programs, which it may not be able to read where they are built, of our repository, and of our
# accounts, in which it is qmadmin.
mkdir -p "$unprivileged"/{etc,opt/Dizedared/var/jobs}
cp -r "$QMSTAGE/." "$unprivileged/opt/Dizedared"
# sqlite3 splits a dot command's arguments at blanks, outside quotes.
sql ".backup '$unprivileged/opt/Dizedared/var/Repository.db'"
sed "s/^qmadmin:x:[0-9]*:[0-9]*:/qmadmin:x:$account:$account:/" "$QMROOT/etc/passwd" >"$unprivileged/etc/passwd"
sed "s/^qmadmin:x:[0-9]*:/qmadmin:x:$account:/" "$QMROOT/etc/group" >"$unprivileged/etc/group"
packing=$unprivileged/opt/Dizedared/bin/cpiopack
mv "$packing" "$packing.real"
printf '#!/bin/sh\nreal=$0.real\n%s\n%s\n' "$ids_seen_by_the_test" "$packer" >"$packing"
chmod +x "$packing"
chown -R $account:$account "$unprivileged"

# Killed with a namespace for its steps, the build takes them with it, fakeroot's objects too; killed without one, it
# leaves them to the next build. An account that is not root has a namespace only inside a user namespace of its own,
# which the kernel refuses in a chroot.
ways=(namespace none)
# Only what unshare says is the reason, not the trace of the test's commands.
if ! reason=$(as_unprivileged sh -c 'unshare --user --map-current-user --pid --fork true 2>&1'); then
  echo "A build of an account that is not root gets no namespace here, since unshare is refused: $reason." \
    "That case is passed over." >&2
  ways=(none)
fi
for way in "${ways[@]}"; do
  runner=()
  [[ $way == namespace ]] || runner=("${without_namespace[@]}")
  rm -f "$unprivileged"/{left,cpiopack}
  as_unprivileged "${runner[@]}" build-job -j "$job" -t 1 -o 1 -m b &
  cpiopack=$(await_pid "$unprivileged/cpiopack" $!)
  left=$(await_pid "$unprivileged/left")
  key=$(fakeroot_key "$cpiopack")
  [[ -n $key && $(fakeroot_objects "$key" "$cpiopack" | wc -l) == 3 ]]
  kill -9 "$(ancestor_named "$cpiopack" build-job)"
  if wait $!; then false; fi
  if [[ $way == namespace ]]; then
    gone_soon "$left" "$cpiopack"
  else
    kill -0 "$left"
    [[ $(fakeroot_objects "$key" | wc -l) == 3 ]]
  fi
done
mv -f "$packing.real" "$packing"
as_unprivileged build-job -j "$job" -t 1 -o 1 -m b
if kill -0 "$left" 2>/dev/null; then false; fi
[[ -z $(fakeroot_objects "$key") ]]
jobs=$unprivileged/opt/Dizedared/var/jobs all_gone "$job"
