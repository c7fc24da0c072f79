# The installation's job queue is its user's alone. A third user's queue of the key gets no job: qmsh build job fails
# naming it, and once it has gone, the job daemon builds the next job once. Root's queue, moved to the user by install,
# loses no job wherever the move is killed (after take, before root's queue is removed, while the user's is filled,
# and before it says what it moved): the next move or the user's job daemon takes them up, and builds each once; also
# where the queue has no room for them.
. "$FAULTS/common.sh"
. "$FAULTS/../../scripts/lib/job_queue.sh"
if ((EUID != 0)); then
  echo "Only root makes a queue as another user, and moves root's queue to a user" >&2
  skip
fi
open_to_others "Moving the job queue to another user"
if ! reason=$(strace -f -qq -o /dev/null -e inject=getpid:error=EPERM true 2>&1); then
  echo "A move cannot be killed at a given call here, since strace is refused: $reason" >&2
  skip
fi
ids=()
for candidate in $(seq 61201 61300); do
  getent passwd "$candidate" >/dev/null || getent group "$candidate" >/dev/null || ids+=("$candidate")
  ((${#ids[@]} < 2)) || break
done
account=${ids[0]} third=${ids[1]}
key=$(job_queue_key "$QMSTAGE" "$QMROOT")
# What runs in an IPC namespace of the test's own, once there is one; until then, in the machine's.
in_ipc=()
# queue_of KEY: "messages owner maker" of the queue of the key, or nothing.
# key msqid perms cbytes qnum lspid lrpid uid gid cuid cgid
queue_of() { "${in_ipc[@]}" awk -v key=$(($1)) '($1 < 0 ? $1 + 4294967296 : $1) == key { print $5, $8, $10 }' /proc/sysvipc/msg; }
# make_queue_as ID KEY [JOB...]: the queue of the key, made by the user of the id, with the jobs on it.
make_queue_as() {
  "${in_ipc[@]}" setpriv --reuid="$1" --regid="$1" --clear-groups /usr/bin/python3 -c '
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
queue = libc.msgget(int(sys.argv[1], 16), 0o1000 | 0o2000 | 0o660)
for job in sys.argv[2:]:
    message = (1).to_bytes(8, "little") + (2).to_bytes(4, "little") + (1).to_bytes(4, "little") + job.encode()
    buffer = ctypes.create_string_buffer(message, 40)
    if libc.msgsnd(queue, buffer, 32, 0) != 0:
        sys.exit(1)
sys.exit(queue < 0)' "${@:2}"
}
daemon_log=$QMROOT/opt/Dizedared/logs/QMjobd.log
started=()
trap 'for daemon in "${started[@]}"; do kill "$daemon" 2>/dev/null || true; done
  ipcrm -Q "$key" 2>/dev/null || true; [[ -z ${other-} ]] || { ipcrm -Q "$(job_queue_key "$QMSTAGE" "$other")" 2>/dev/null || true; rm -rf "$other"; }' EXIT
# stop PID: ends a job daemon that this test started, or the sandbox's, and waits for its end.
stop() {
  local daemon=$1 stat
  kill "$daemon"
  wait "$daemon" 2>/dev/null || true
  eventually eval '! read -r stat 2>/dev/null <"/proc/$daemon/stat" || [[ ${stat##*) } == [ZX]* ]]'
}

# A third user's queue of the sandbox's key, once the sandbox's job daemon has gone with its own.
stop "$(awk '/qmjobd ready to begin operations/ { pid = $1 } END { print pid }' "$daemon_log")"
ipcrm -Q "$key"
make_queue_as "$third" "$key"
make_tree own
load_tree own
recipe=$(recipe addPathname:/etc)
if queue "$recipe" 2>said; then false; fi
foreign=$(ipcs -q | awk -v key="$key" '$1 == key { print $2 }')
grep -F "is user $third's, not " said
grep -F "Remove it with \`ipcrm -q $foreign\`" said
[[ $(queue_of "$key") == "0 $third $third" ]]
refused=$(sql "SELECT max(id) FROM jobs")
[[ $(sql "SELECT newval FROM actions WHERE object = $refused AND desc = 'error'") == "The service could not queue it: The job queue of"* ]]
ipcrm -q "$foreign"
# The installation's own daemon takes the queue up again, and builds the next job once.
ready=$(grep -c "qmjobd ready to begin operations" "$daemon_log")
qmjobd -d 2>>"$daemon_log" &
started+=($!)
eventually eval '(($(grep -c "qmjobd ready to begin operations" "$daemon_log") > ready))'
# As a client made from the service's description asks for it.
job=$(/usr/bin/python3 - "$QMROOT/opt/Dizedared/share/Vux.wsdl" "$(qmconf --early qmrepod.endpoint)" "$recipe" \
  "$machine" <<'PY'
import sys, zeep
client = zeep.Client(sys.argv[1])
client.transport.session.trust_env = False
service = client.create_service('{urn:dizedared:service}Vux', 'http://' + sys.argv[2])
print(service.newJob(hmac='qmadmin/users', recipeID=sys.argv[3], MachineID=sys.argv[4], BuildJob=1).id)
PY
)
await "$job"
[[ $(grep -c "Run job $job\." "$daemon_log") == 1 ]]
[[ $(grep -c "Run job $refused\." "$daemon_log") == 0 ]]
stop "${started[-1]}"

# The user's installation, whose build-job names the job that it builds, and root's queue in it.
other=$(realpath "$(mktemp -d)")
chmod 755 "$other"
home=$other/opt/Dizedared
mkdir -p "$home"/{logs,var/jobs}
cp -r "$QMSTAGE/." "$home"
sql ".backup $home/var/Repository.db"
printf '#!/bin/sh\necho "$2" >>"$QMROOT/runs"\n' >"$home/sbin/build-job"
chown -R "$account:$account" "$other"
other_key=$(job_queue_key "$QMSTAGE" "$other")
kept=$home/var/qmjobd.moving
as_user=(setpriv --reuid="$account" --regid="$account" --clear-groups env -u LD_PRELOAD QMROOT="$other"
  PATH="$home/sbin:/usr/bin:/bin")
as_user() { "${in_ipc[@]}" "${as_user[@]}" "$@"; }
take() { QMROOT=$other "$home/sbin/movejobqueue" take; }
# killed CALL WHEN [PATH]: the make, killed before the call of that number, or of that number among those on PATH. The
# sanitizers write to a pipe of their own, so that only a count of another kind or on a path finds the same moment in
# every build.
killed() {
  local status=0 on=()
  [[ -z ${3-} ]] || on=(-P "$3")
  as_user strace -f -qq -o /dev/null "${on[@]}" -e inject="$1:error=EINTR:signal=SIGKILL:when=$2" movejobqueue make \
    >said || status=$?
  ((status == 128 + 9))
  [[ ! -s said ]]
}
# built_once [JOB...]: the user's job daemon builds each job of root's queue, 7, 8 and 9 or those given, once.
built_once() {
  local jobs=("$@")
  ((${#jobs[@]})) || jobs=(7 8 9)
  "${in_ipc[@]}" "${as_user[@]}" qmjobd -d 2>>other-jobd.log &
  started+=($!)
  # Stopped before it has seen the last build end, the daemon would keep that build in its list for the next one.
  eventually eval '[[ $(sort -u "$other/runs" 2>/dev/null | wc -l) == ${#jobs[@]} &&
    $(queue_of "$other_key") == "0 $account $account" && -z $(grep -v "^#" "$home/var/qmjobd.queue" 2>/dev/null) ]]' ||
    { tail -3 "$home"/logs/QMjobd.log; false; }
  stop "${started[-1]}"
  [[ $(sort -n "$other/runs") == "$(printf '%s\n' "${jobs[@]}")" && ! -e $kept ]]
  # Nor what a write of the file that was cut short left beside it.
  [[ -z $(compgen -G "$kept.*") ]]
  (($(grep -c '^waiting' "$home/var/qmjobd.queue") == 0))
  rm "$other/runs"
  "${in_ipc[@]}" ipcrm -Q "$other_key"
}
for moment in after-take held-back while-keeping before-removal while-filling before-its-line before-the-files-end; do
  make_queue_as 0 "$other_key" 7 8 9
  take
  [[ $(queue_of "$other_key") == "3 $account 0" ]]
  case $moment in
    after-take)
      as_user movejobqueue make >said
      [[ $(<said) == "its job queue, with 3 jobs (7, 8, 9)" ]]
      ;;
    # While a job daemon of root's still reads root's queue, the make moves nothing, and names it.
    held-back)
      coproc flock "$home/var/qmjobd.lock" sh -c 'echo held && exec cat >/dev/null'
      read -r held <&"${COPROC[0]}"
      if as_user movejobqueue make >said 2>told; then false; fi
      [[ $(grep -v "^+" told) == "movejobqueue: process $COPROC_PID holds $home/var/qmjobd.lock, as a job daemon that \
serves the installation does, so the jobs of the job queue stay where they are: stop that daemon, and the next \
install or qmjobd moves them" ]]
      [[ ! -s said && ! -e $kept && $(queue_of "$other_key") == "3 $account 0" ]]
      holder=$COPROC_PID
      exec {COPROC[1]}>&-
      wait "$holder"
      ;;
    # Root's queue holds its jobs until the file does.
    while-keeping)
      killed fsync 1
      [[ ! -e $kept && $(queue_of "$other_key") == "3 $account 0" ]]
      ;;
    # Its first looks at the queue are 1 and 2; then the file holds the jobs of root's queue, which it removes.
    before-removal)
      killed msgctl 3
      [[ $(grep -c . "$kept") == 4 && $(queue_of "$other_key") == "3 $account 0" ]]
      ;;
    while-filling)
      killed msgsnd 2
      [[ -s $kept && $(queue_of "$other_key") == "1 $account $account" ]]
      ;;
    # A job daemon that took up the move, and was killed before the move's file went, leaves every job in its list.
    before-the-files-end)
      killed msgctl 3
      status=0
      as_user strace -f -qq -o /dev/null -P "$kept" -e inject=unlink,unlinkat:error=EINTR:signal=SIGKILL:when=1 \
        qmjobd -d 2>>other-jobd.log || status=$?
      ((status == 128 + 9))
      [[ -s $kept ]] && (($(grep -c '^waiting' "$home/var/qmjobd.queue") == 3))
      ;;
    # Its line goes to said.
    before-its-line)
      killed write 1 "$(pwd -P)/said"
      [[ ! -e $kept && $(queue_of "$other_key") == "3 $account $account" ]]
      as_user movejobqueue make >said
      [[ ! -s said ]]
      ;;
  esac
  built_once
done

# The daemon finished the three moves that were killed with jobs still to move, and the one held back, and said so; and
# after the daemon that was killed, took up none of the move, whose jobs were in the list already.
[[ $(grep -c "Took up 3 jobs of a move of the job queue that was cut short." other-jobd.log) == 4 ]]
[[ $(grep -c "Took up no job of a move of the job queue that was cut short, whose 3 jobs the last job daemon had taken \
up already." other-jobd.log) == 1 ]]

# A line of the file that names no job is named and passed over; the others are built.
printf '1 2 1 7\n1 2 1 x\n1 2 1 8\n1 2 1 9\n' >"$kept"
chown "$account:$account" "$kept"
as_user movejobqueue make >said 2>told
[[ $(<said) == "its job queue, with 3 jobs (7, 8, 9)" ]]
[[ $(grep -v "^+" told) == "movejobqueue: Passed over line 2 of $kept, which names no job of the job queue: 1 2 1 x" ]]
built_once

# A move cut short once a job had gone on the user's queue, which a job sent since has filled, in an IPC namespace of
# the test's own, whose queues hold two jobs: the job daemon starts all the same, and builds each job once; a make
# puts on the queue what it has room for, and says which jobs it leaves to the daemon.
coproc unshare --ipc sh -c 'echo 64 >/proc/sys/kernel/msgmnb && echo ready && exec cat >/dev/null'
read -r ready <&"${COPROC[0]}"
[[ $ready == ready ]]
in_ipc=(nsenter --ipc --target "$COPROC_PID")
for first in qmjobd make; do
  printf '1 2 1 7\n1 2 1 8\n1 2 1 9\n' >"$kept"
  touch "$kept.Xy12z9"
  chown "$account:$account" "$kept" "$kept.Xy12z9"
  make_queue_as "$account" "$other_key" 7 10
  if [[ $first == make ]]; then
    as_user movejobqueue make >said
    [[ $(<said) == "its job queue, with 4 jobs (7, 8, 9, 10), of which qmjobd takes up 8, 9 as it starts, since the \
queue is full" ]]
    [[ -e $kept && $(queue_of "$other_key") == "2 $account $account" ]]
    [[ -z $(compgen -G "$kept.*") ]]
  fi
  built_once 7 8 9 10
done
