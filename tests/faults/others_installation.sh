# Root's programs in the installation of another user are refused before they make anything there, each with the
# command that runs it as that user, and that command works: the user's daemons, with a job queued and built,
# build-job, treeload, repoupgrade and install end well, and leave nothing of root's. Root's scripts become the user
# before they start anything, so that what they make is the user's. Anybody else is refused by name.
. "$FAULTS/common.sh"
. "$FAULTS/../../scripts/lib/job_queue.sh"
if ((EUID != 0)); then
  echo "Only root runs a program in the installation of another user" >&2
  skip
fi
open_to_others "Running the programs as the user of another installation"
make_tree own
load_tree own
load_devices >/dev/null
recipe=$(recipe addPathname:/etc)
job=$(queue "$recipe")
await "$job"

other=$(realpath "$(mktemp -d)")
home=$other/opt/Dizedared
# A user id that no account or group of this machine has, and one more, for a stranger.
account=61001
while getent passwd $account >/dev/null || getent group $account >/dev/null; do ((++account)); done
stranger=$((account + 1))
while getent passwd $stranger >/dev/null || getent group $stranger >/dev/null; do ((++stranger)); done
# in_other root|USER COMMAND...
# As root, or as the user with that id and only its group, in the other installation. Root has our accounts, in which
# it is qmadmin, so that its qmsh acts for an administrator, and the user is owner; the user has the installation's,
# in which it is qmadmin. Both are files that the user may read, as what root's scripts start there runs as the user.
in_other() (
  local as=() accounts=$other/etc
  cd "$other"
  if [[ $1 == root ]]; then
    accounts=$other/ours
  else
    as=(setpriv --reuid="$1" --regid="$1" --clear-groups)
  fi
  NSS_WRAPPER_PASSWD=$accounts/passwd NSS_WRAPPER_GROUP=$accounts/group QMROOT=$other QMSTAGE=$other/stage PATH=$home/sbin:$home/bin:$home/libexec:/usr/sbin:/usr/bin:/sbin:/bin \
    exec "${as[@]}" "${@:2}"
)
as_account() { in_other $account "$@"; }
if ! reason=$(as_account true 2>&1); then
  echo "Nothing can be run as an account that is not root here, since setpriv is refused: $reason" >&2
  skip
fi
# daemons_of_other
# The ids of the processes that run programs of the other installation.
daemons_of_other() (
  set +x
  for process in /proc/[0-9]*; do
    [[ $(readlink "$process/exe" 2>/dev/null) != "$other"/* ]] || echo "${process#/proc/}"
  done
)
# Whether a process of that id runs, and has not ended.
runs() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" && [[ ${stat##*) } != [ZX]* ]]
}
stop_daemons_of_other() {
  local daemon
  for daemon in $(daemons_of_other); do
    kill "$daemon" 2>/dev/null || continue
    eventually eval '! runs "$daemon"'
  done
}
trap 'stop_daemons_of_other; ipcrm -Q "$(job_queue_key "$QMSTAGE" "$other")" 2>/dev/null; rm -rf "$other"' EXIT
# Its own copy of the programs, the stage and the scripts, which it may not be able to read where they are built, of our
# repository, and of our accounts, in which it is qmadmin; the daemons on ports of their own.
mkdir -p "$other"/{etc,stage,project,opt/Dizedared/{logs,var/jobs}}
cp -r "$QMSTAGE/." "$home"
cp -r "$QMSTAGE/." "$other/stage"
cp -r "$FAULTS/../../scripts" "$other/project"
make_tree "$other/tree"
sql ".backup '$home/var/Repository.db'"
mkdir "$other/ours"
cp "$QMROOT"/etc/{passwd,group} "$other/ours"
echo "owner:x:$account:$account::$other/home:/bin/bash" >>"$other/ours/passwd"
sed "s/^qmadmin:x:[0-9]*:[0-9]*:/qmadmin:x:$account:$account:/" "$QMROOT/etc/passwd" >"$other/etc/passwd"
sed "s/^qmadmin:x:[0-9]*:/qmadmin:x:$account:/" "$QMROOT/etc/group" >"$other/etc/group"
read -r service message inventory < <(python3 -c '
import socket
sockets = [socket.socket(type=kind) for kind in (socket.SOCK_STREAM, socket.SOCK_STREAM, socket.SOCK_DGRAM)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
grep -v '^\(qmrepod.endpoint\|qmmesgd.endpoint\|qmdiscoverd.port\|qmdhcp.omapi-port\) ' "$QMROOT/opt/Dizedared/etc/conf" \
  >"$home/etc/conf"
printf '%s\n' "qmrepod.endpoint 127.0.0.1:$service" "qmmesgd.endpoint 127.0.0.1:$message" \
  "qmdiscoverd.port $inventory" "qmdhcp.omapi-port 0" >>"$home/etc/conf"
mkdir "$other/home"
chown -R $account:$account "$other"

# What the installation holds: each entry with its owner, mode, size and time of change.
held() (
  set +x
  find "$other" -printf '%p %u %m %s %C@\n' | sort
)
# Root's programs are refused, with status 1 in every frame of options, with the command that runs them as the user,
# their words quoted as the shell needs them, and make nothing; that command works.
before=$(held)
for command in "qmjobd -v" qmrepod qmmesgd qmhinvd repoupgrade "jobfill -j $job" "fpmatch --file=f" \
  "treeload --family=f --family-version=1 --arch=x86_64 --os=linux --package=p --package-version=1 --root=$other/tree" \
  "build-job -j $job -t 1 -o 1 -m b '--name=it'\''s a b'"; do
  eval "words=($command)"
  status=0
  in_other root "${words[@]}" 2>refused >/dev/null || status=$?
  ((status == 1))
  [[ $(grep -v '^+' refused) == "${words[0]}: $home is the installation of owner; run it as owner: runuser -u owner -- \
env QMROOT=$other $command" ]]
done
[[ $(held) == "$before" ]]
[[ -z $(ipcs -q | awk -v key="$(job_queue_key "$QMSTAGE" "$other")" '$1 == key') ]]
in_other root build-job -j "$job" -t 1 -o 1 -m b 2>refused || true
said=$(grep -v '^+' refused)
in_other root bash -c "${said#*run it as owner: }"
# Pasted where QMROOT is not set, the command starts the daemon in the same installation.
in_other root qmjobd 2>refused || true
said=$(grep -v '^+' refused)
in_other root env -u QMROOT bash -c "${said#*run it as owner: }"
eventually grep -q "qmjobd ready to begin operations." "$home/logs/QMjobd.log"
[[ $(ipcs -q | awk -v key="$(job_queue_key "$QMSTAGE" "$other")" '$1 == key { print $3 }') == "$account" ]]
stop_daemons_of_other
# Its file list on a pipe, as a load of the installed packages gives it, which a program that had become the user after
# its start could not open again.
(cd "$other/tree" && find . -type f -printf "/%P\n") | in_other root runuser -u owner -- treeload --family=f --family-version=1 \
  --arch=x86_64 --os=linux --package=listed --package-version=1 --root="$other/tree" --filelist=/dev/stdin >/dev/null

# round USER
# Each daemon, with a job queued through them and built; then, once they are stopped, a build by hand, an import, the
# repository's upgrade and an install, none of which says that it could not remove or make something.
round() {
  local daemon queued
  for daemon in qmjobd qmrepod qmmesgd qmhinvd; do in_other "$1" "$daemon"; done
  queued=$(in_other "$1" qmsh build job --machineid="$machine" --recipeid="$recipe")
  in_other "$1" qmsh test jobstatus --jobid="$queued" --timelimit=120
  stop_daemons_of_other
  in_other "$1" build-job -j "$job" -t 1 -o 1 -m b
  in_other "$1" treeload --family=f --family-version=1 --arch=x86_64 --os=linux --package="p$SRANDOM" \
    --package-version=1 --root="$other/tree" >/dev/null
  in_other "$1" repoupgrade >/dev/null
  in_other "$1" timeout -s KILL 100 "$other/project/scripts/install" >/dev/null 2>said
  if grep -E '^(rm|mkdir|cp|ln|mv): ' said; then false; fi
}
# Nothing in the installation is another user's, and its job queue is the user's.
nothing_of_others() { [[ -z $(find "$other" ! -user $account -print -quit) ]]; }
queue_of_account() {
  [[ $(ipcs -q | awk -v key="$(job_queue_key "$QMSTAGE" "$other")" '$1 == key { print $3 }') == "$account" ]]
}
round $account
nothing_of_others
queue_of_account
# Root's install becomes the user before it starts anything. What root's build of an older release left in the job's
# image, devices that everybody may open, goes first, and the job builds again as the user, with the family's devices
# in its image.
image=$home/var/jobs/$job/root
rm -r "$image/dev"
mkdir "$image/dev"
mknod -m 666 "$image/dev/null" c 1 3
mknod -m 666 "$image/dev/loop" b 7 0
in_other root timeout -s KILL 100 "$other/project/scripts/install" >/dev/null 2>said
nothing_of_others
grep -Fx "install: removed root's devices from the images of jobs, which root's builds had made and the next build of \
each job makes again: $image (2 devices)" said
[[ -z $(find "$image" -type b -o -type c) ]]
as_account build-job -j "$job" -t 1 -o 1 -m b
[[ $(zcat "$home/var/jobs/$job/image.cgz" | cpio -tvn) =~ crw-rw-rw-\ +[01]\ 0\ +0\ +1,\ +3\ [^/]*(\./)?dev/null ]]

# Root's sandbox in a folder of the user is the user's too, and where root knows the user's account, the user's shell
# there has the user's home.
mkdir "$other/sandbox"
chown $account:$account "$other/sandbox"
in_other root "$other/project/scripts/sandbox" "$other/sandbox" bash -c 'cd && [[ $PWD == "$0" ]]' "$other/home"
nothing_of_others

# Root's clone or stage where the user cannot reach them, as in /root, is refused by name before anything is made,
# since the user would run them.
private=$(mktemp -d)
trap 'stop_daemons_of_other; ipcrm -Q "$(job_queue_key "$QMSTAGE" "$other")" 2>/dev/null; rm -rf "$other" "$private"' EXIT
cp -r "$FAULTS/../../scripts" "$private"
# A stage of nothing but the judge of the way, which the scripts ask before they know their stage.
mkdir -p "$private/stage/sbin"
cp "$QMSTAGE/sbin/judgeway" "$private/stage/sbin"
find "$other/sandbox" -mindepth 1 -delete
# SCRIPT STAGE, in pairs: the one of the two that the user cannot reach is named. Either path may hold a blank.
runs=("$private/scripts/install" "$other/stage" "$private/scripts/sandbox" "$other/stage"
  "$other/project/scripts/install" "$private/stage")
for ((run = 0; run < ${#runs[@]}; run += 2)); do
  script=${runs[run]} stage=${runs[run + 1]}
  unreachable=$script arguments=() installation=$home
  if [[ $script == "$other"/* ]]; then unreachable=$stage; fi
  if [[ $script == */sandbox ]]; then arguments=("$other/sandbox" true) installation=$other/sandbox/opt/Dizedared; fi
  if in_other root env QMSTAGE="$stage" "$script" "${arguments[@]}" 2>refused; then false; fi
  [[ $(grep -v '^+' refused) == "${script##*/}: $installation is the installation of owner, who cannot reach \
$unreachable; run it from a copy that owner may read, or as owner" ]]
done
[[ -z $(ls -A "$other/sandbox") ]]
nothing_of_others

# A stranger is refused, by name, before anything is made. What is refused is said without the trace of the test's own
# commands.
chmod 755 "$other"
rm -rf "$home/var/jobs/$job"
for program in build-job qmjobd qmhinvd treeload; do
  if in_other $stranger "$program" -j "$job" 2>refused; then false; fi
  [[ $(grep -v '^+' refused) == "$program: $home is the installation of qmadmin; run it as qmadmin" ]]
done
if in_other $stranger "$other/project/scripts/install" 2>refused; then false; fi
[[ $(grep -v '^+' refused) == "install: $home is the installation of qmadmin; run it as qmadmin"* ]]
[[ ! -e $home/var/jobs/$job ]]

# A lock that another user made, as an older release's root did.
chown root: "$home/var/install.lock"
if as_account timeout -s KILL 100 "$other/project/scripts/install" 2>refused >/dev/null; then false; fi
[[ $(grep -v '^+' refused) == "install: cannot open $home/var/install.lock: Permission denied; nothing has been changed. \
Give it to qmadmin, whose installation it is, or remove it while no build runs, and run install again" ]]
