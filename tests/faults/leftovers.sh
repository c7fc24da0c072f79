# Nothing of a build outlives it, however it ends: not the tools of a killed jobfill, not the packer of a killed
# build-job, not what the fill leaves in the background, nor their temporary files. A rebuild ends what an earlier
# build left running, or says what it cannot end.
. "$FAULTS/common.sh"
make_tree own
printf '#!/bin/sh\n' >own/usr/share/script
chmod +x own/usr/share/script
load_tree own
files=$(recipe addPathname:/usr addPathname:/etc)

# ancestor_named PID NAME
ancestor_named() {
  local pid=$1
  until [[ $(<"/proc/$pid/comm") == "$2" ]]; do pid=$(parent_of "$pid"); done
  echo "$pid"
}

# of_the_build JOB
# The processes that work in the job's folder, as every one of its build does. A process that has ended has no folder.
of_the_build() {
  local folder=$jobs/$1
  find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$folder" -o -lname "$folder/*" \) 2>/dev/null | cut -d/ -f3 || true
}

# await_error JOB
await_error() {
  until [[ $(qmsh print jobstatus --jobid="$1" 2>&1) == *"Job $1 error at "* ]]; do sleep 0.01; done
}

# The key that fakeroot's daemon passes on to the processes that work under it, if the process does.
fakeroot_key() { tr '\0' '\n' <"/proc/$1/environ" | sed -n 's/^FAKEROOTKEY=//p'; }
# fakeroot_objects KEY
# The System V queues and semaphore of the fakeroot daemon of the key: they have that key and the two after it.
fakeroot_objects() { awk -v key="$1" 'FNR > 1 && $1 >= key && $1 <= key + 2' /proc/sysvipc/{msg,sem}; }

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
wrap libexec/storegetreqlist 'echo $PPID >"$QMROOT/contentload"; kill -STOP $PPID; exec "$real" "$@"'
job=$(queue "$(recipe blueprintPathname:/usr/share/script)")
contentload=$(await_pid contentload)
jobfill=$(parent_of "$contentload")
temporary=("jobfill_seedfiles_${job}_tmp.$jobfill" "contentload_storegetreqlist-0_tmp.$contentload")
ls "${temporary[@]/#/$jobs/$job/tmp/}"
kill -9 "$jobfill"
await_error "$job"
all_gone "$job" "$jobs/$job/tmp" "${temporary[@]/#//tmp/}"
unwrap_all

# A build-job that is killed while cpiopack packs. The packer stops itself, so it would never end by itself.
wrap bin/cpiopack 'echo $$ >"$QMROOT/cpiopack"; kill -STOP $$; exec "$real" "$@"'
job=$(queue "$files")
cpiopack=$(await_pid cpiopack)
# For anyone but root, fakeroot's daemon works in the folder too, in a session of its own.
held=$(of_the_build "$job")
[[ $EUID == 0 || $(for process in $held; do cat "/proc/$process/comm"; done) == *faked* ]]
# Asked to end, it removes its System V objects, which would otherwise stay until a reboot.
key=$(fakeroot_key "$cpiopack")
[[ $EUID == 0 || $(fakeroot_objects "$key" | wc -l) == 3 ]]
kill -9 "$(ancestor_named "$cpiopack" build-job)"
await_error "$job"
all_gone "$job"
[[ -z $key || -z $(fakeroot_objects "$key") ]]
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *'build-job terminated by signal 9'* ]]
unwrap_all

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

# What a killed build left running in the folder, which its mark names by path, device and inode. A rebuild that
# cannot end it says so and gives up after a while. Whoever takes the folder then ends it.
(cd "$jobs/$job" && exec env QMBUILD="$jobs/$job $(stat -c %d:%i "$jobs/$job")" sleep 60) &
left=$!
until [[ $(<"/proc/$left/comm") == sleep ]]; do sleep 0.01; done
# LeakSanitizer cannot look at a process that is traced.
if ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null -e inject=pidfd_send_signal:error=EPERM \
  build-job -j "$job" -t 1 -o 1 -m b; then
  false
fi
[[ $(qmsh print jobstatus --jobid="$job" 2>&1) == *"is held by what its build left running, which does not end: process $left (sleep)"* ]]
build-job -j "$job" -t 1 -o 1 -m b
if wait "$left"; then false; fi
await "$job"

# Root's steps need no fakeroot. So root also has an account without privileges build in an installation of its own,
# and kills that build while it packs. No daemon waits for that build: fakeroot's daemon and its System V objects stay
# until the next build of the job takes the folder, and the daemon, asked to end then, removes them.
((EUID == 0)) || exit 0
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
sql ".backup $unprivileged/opt/Dizedared/var/Repository.db"
sed "s/^qmadmin:x:[0-9]*:[0-9]*:/qmadmin:x:$account:$account:/" "$QMROOT/etc/passwd" >"$unprivileged/etc/passwd"
sed "s/^qmadmin:x:[0-9]*:/qmadmin:x:$account:/" "$QMROOT/etc/group" >"$unprivileged/etc/group"
packer=$unprivileged/opt/Dizedared/bin/cpiopack
mv "$packer" "$packer.real"
printf '#!/bin/sh\necho $$ >"$QMROOT/cpiopack"; kill -STOP $$; exec "$0.real" "$@"\n' >"$packer"
chmod +x "$packer"
chown -R $account:$account "$unprivileged"

as_unprivileged build-job -j "$job" -t 1 -o 1 -m b &
cpiopack=$(await_pid "$unprivileged/cpiopack" $!)
key=$(fakeroot_key "$cpiopack")
[[ -n $key && $(fakeroot_objects "$key" | wc -l) == 3 ]]
kill -9 "$(ancestor_named "$cpiopack" build-job)"
if wait $!; then false; fi
[[ $(fakeroot_objects "$key" | wc -l) == 3 ]]
mv -f "$packer.real" "$packer"
as_unprivileged build-job -j "$job" -t 1 -o 1 -m b
[[ -z $(fakeroot_objects "$key") ]]
jobs=$unprivileged/opt/Dizedared/var/jobs all_gone "$job"
