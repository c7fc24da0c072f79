# Root's install and sandbox over another user's installation become that user before they start anything, as runuser
# would start them: from /, also where root works in a folder that the user cannot enter, with the user's ids, groups
# and home, or a bare id's with no group of root's, and without root's environment. Whose the installation is is read
# from the root down without following a link: a link or a third user's folder on the way is refused by name, and no
# file outside changes. Root's install first gives back what an earlier root left, files and job queue; a sandbox
# whose job daemon refuses the queue of its key fails, and says that the queue stays.
. "$FAULTS/common.sh"
. "$FAULTS/../../scripts/lib/job_queue.sh"
if ((EUID != 0)); then
  echo "Only root runs the scripts over the installation of another user" >&2
  skip
fi
open_to_others "Running the scripts as the user of another installation"
# What giveback leaves root's on another mount is shown by mounts of the test's own, which must show nowhere else.
can_keep_mounts_apart "Giving back around root's files bound into the installation" || skip

work=$(realpath "$(mktemp -d)")
chmod 755 "$work"
# An account that this machine knows (in our accounts, as "owner"), a bare id, and a third user's id.
ids=()
for candidate in $(seq 61101 61200); do
  getent passwd "$candidate" >/dev/null || getent group "$candidate" >/dev/null || ids+=("$candidate")
  ((${#ids[@]} < 3)) || break
done
account=${ids[0]} bare=${ids[1]} third=${ids[2]}
queues_of_work() (
  set +x
  for folder in "$work"/*/; do echo "$(job_queue_key "$QMSTAGE" "${folder%/}")"; done
)
# What the kernel keeps from every change, which rm cannot remove either.
unchangeable=()
trap 'for key in $(queues_of_work); do ipcrm -Q "$key" 2>/dev/null || true; done
((${#unchangeable[@]} == 0)) || chattr -i -a "${unchangeable[@]}"
rm -rf "$work"' EXIT
# The user's copy of the scripts and the stage, which it must be able to read.
mkdir -p "$work"/{project,stage,ours,home,closed}
cp -r "$FAULTS/../../scripts" "$work/project"
cp -r "$QMSTAGE/." "$work/stage"
{
  cat "$QMROOT/etc/passwd"
  echo "owner:x:$account:$account::$work/home:/bin/bash"
} >"$work/ours/passwd"
{
  cat "$QMROOT/etc/group"
  echo "owner:x:$account:"
} >"$work/ours/group"
chown $account:$account "$work/home"
# Root works in a folder that the others cannot enter, as /root.
chmod 700 "$work/closed"
install=$work/project/scripts/install sandbox=$work/project/scripts/sandbox

# as_root COMMAND..., as_user ID COMMAND...
# With a variable of root's own that the user's run must not see.
as_root() (
  cd "$work/closed"
  NSS_WRAPPER_PASSWD=$work/ours/passwd NSS_WRAPPER_GROUP=$work/ours/group QMSTAGE=$work/stage ROOTS_OWN=1 exec "$@"
)
# The user has the machine's accounts, since ours are closed to it.
as_user() (
  cd /
  QMSTAGE=$work/stage exec setpriv --reuid="$1" --regid="$1" --clear-groups env -u LD_PRELOAD "${@:2}"
)
said() { grep -v '^+' said; }
# owned_by ID FOLDER: nothing in the folder is another's.
owned_by() { [[ -z $(find "$2" ! -user "$1" -print -quit) ]]; }

# Root's install and sandbox in the user's folder.
mkdir "$work"/{installed,sandbox}
chown $account:$account "$work"/{installed,sandbox}
as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
[[ -z $(said) ]]
owned_by $account "$work/installed"
as_root "$sandbox" "$work/sandbox" bash -c 'echo "$(id -u) $(id -G) $PWD $HOME ${ROOTS_OWN-none}"' >ran
[[ $(<ran) == "$account $account / $work/home none" ]]
owned_by $account "$work/sandbox"

# A bare id, in a folder that root gave it alone: its run has no group of root's, and / for its home.
mkdir "$work/bare"
chown $bare "$work/bare"
as_root "$sandbox" "$work/bare" bash -c 'echo "$(id -u) $(id -g) $HOME"' >ran
read -r uid gid home <ran
[[ $uid == "$bare" && $home == / ]]
((gid != 0))
owned_by $bare "$work/bare"

# A link or a third user's folder on the way to the installation's folder: root's folder, with a file of root's that
# the sandbox would write through its accounts, and the third user's, with files that the install would remove.
mkdir -p "$work"/{roots/etc,thirds/{bin,lib},rootsopt}
echo secret >"$work/roots/etc/passwd"
chmod 600 "$work/roots/etc/passwd"
ln -s "$work/roots" "$work/rootsopt/Dizedared"
touch "$work"/thirds/{bin/mytool,lib/mydata}
chown -R $third:$third "$work/thirds"
# Each file's owner and mode, and each regular file's sha256.
files_outside() { find "$work"/{roots,thirds,rootsopt} -exec stat -c '%n %U %a' {} + -type f -exec sha256sum {} + | sort; }
before=$(files_outside)
# WAY NAMED WORDS, in threes: what stands on the way, the folder that is named, and what the scripts say of it.
q=$work/q
link="is a link, which no installation's folder may be; put the folder itself there"
ways=(link-to-roots "$q/opt/Dizedared" "$link" link-to-thirds "$q/opt/Dizedared" "$link" opt-link "$q/opt" "$link"
  thirds-opt "$q/opt" "is the folder of user $third, who could put another in the place of the installation of owner;\
 give it to owner"
  open-opt "$q/opt," "in which everybody may write, is a folder where anybody could put another in the place of the\
 installation of owner; take the right to write from others, or give the folder the sticky bit")
for ((i = 0; i < ${#ways[@]}; i += 3)); do
  rm -rf "$q"
  mkdir -p "$q/opt"
  case ${ways[i]} in
    link-to-roots) ln -s "$work/roots" "$q/opt/Dizedared" ;;
    link-to-thirds) ln -s "$work/thirds" "$q/opt/Dizedared" ;;
    opt-link) rmdir "$q/opt" && ln -s "$work/rootsopt" "$q/opt" ;;
    thirds-opt | open-opt) mkdir "$q/opt/Dizedared" ;;
  esac
  chown -hR $account:$account "$q"
  [[ ${ways[i]} != thirds-opt ]] || chown $third "$q/opt"
  [[ ${ways[i]} != open-opt ]] || chmod 777 "$q/opt"
  if as_root "$sandbox" "$q" id 2>said; then false; fi
  [[ $(said) == "sandbox: ${ways[i + 1]} ${ways[i + 2]}" ]]
  if as_root env QMROOT="$q" timeout -s KILL 100 "$install" 2>said; then false; fi
  [[ $(said) == "install: ${ways[i + 1]} ${ways[i + 2]}" ]]
done
[[ $(files_outside) == "$before" ]]

# A folder on the way that a stranger cannot look at is named, with its owner.
for script in sandbox install; do
  if as_user $third env QMROOT="$work/closed/qm" "$work/project/scripts/$script" "$work/closed/qm" true 2>said; then
    false
  fi
  [[ $(said) == "$script: $work/closed/qm cannot be looked at by user $third, since $work/closed is closed to it;"* ]]
done

# What an earlier release's root left: its daemons' logs and list, a job's folder, an image, and the job queue, with a
# job on it. The devices that a build as root made in a job's image, which everybody may open, are removed, and so are
# those that it gave to the owners of the entries that it made them from, the user or a third: only root makes a device,
# whoever it then belongs to. The name of a device with another link, which may lie outside, is removed, also in a
# folder of root's that only root may enter, which becomes the user's, and the other link stays as it was. What gives
# more than a file stays root's, and is named: a file with another link, the FIFO, socket and whiteout of that image, a
# device outside any image, root's or given away, which is made root's and open to root alone, since the folders on the
# way to it become the user's, a file of root's bound into etc from outside, in a namespace of mounts of the install's
# own, and a disk of the owner's at var/disk, which is not entered, and is named although its top folder is the
# owner's, since root's file on it stays root's.
home=$work/installed/opt/Dizedared
touch "$home"/logs/{QMjobd,QMrepod}.log "$home/var/qmjobd.queue"
mkdir -p "$home/var/jobs/7/root/dev" "$work/installed/QMboot/7/etc"
touch "$home/var/jobs/7/build.log" "$work/installed/QMboot/7/etc/passwd" "$home/etc/bound"
ln "$work/roots/etc/passwd" "$home/var/linked"
echo "root's shadow" >"$work/roots/etc/shadow"
chmod 600 "$work/roots/etc/shadow"
dev=$home/var/jobs/7/root/dev
mknod -m 666 "$dev/null" c 1 3
mknod -m 666 "$dev/vda" b 254 0
mknod -m 600 "$dev/disk" b 7 0
mknod -m 600 "$dev/tty9" c 4 9
chown $account:$account "$dev/disk"
chown $third:$third "$dev/tty9"
mknod -m 666 "$home/var/null" c 1 3
mknod -m 666 "$work/roots/tty" c 5 0
ln "$work/roots/tty" "$home/var/tty"
mkdir -m 700 "$home/var/closed"
mknod -m 666 "$home/var/closed/zero" c 1 5
mknod -m 660 "$home/var/closed/loop" b 7 0
ln "$home/var/closed/zero" "$work/roots/zero"
ln "$home/var/closed/loop" "$work/roots/loop"
mknod "$dev/whiteout" c 0 0
mknod -m 666 "$home/var/disk0" b 7 0
chown $account "$home/var/disk0"
# A whiteout, the character device 0:0, which opens nothing, and which the user may make.
as_user $account mknod -m 600 "$home/var/whiteout" c 0 0
mkfifo "$dev/fifo"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$dev/log"
key=$(job_queue_key "$QMSTAGE" "$work/installed")
python3 -c '
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
queue = libc.msgget(int(sys.argv[1], 16), 0o1000 | 0o660)
message = (ctypes.c_char * 40)()
ctypes.memmove(message, (1).to_bytes(8, "little") + (1).to_bytes(4, "little") + (1).to_bytes(4, "little") + b"7", 17)
sys.exit(queue < 0 or libc.msgsnd(queue, message, 32, 0) != 0)' "$key"
mkdir "$work/disk" "$home/var/disk"
touch "$work/disk/Repository.db"
chown $account "$work/disk"
mounts='mount --bind "$0" "$1" && mount --bind "$2" "$3" && shift 3 && exec "$@"'
bound=(unshare --mount --propagation private sh -c "$mounts" "$work/roots/etc/shadow" "$home/etc/bound" "$work/disk"
  "$home/var/disk")
as_root "${bound[@]}" env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
[[ $(said) == "install: gave back to owner what root had left in the installation: 11 files
install: removed root's devices from the images of jobs, which root's builds had made and the next build of each job \
makes again: $home/var/jobs/7/root (4 devices)
install: removed from the installation these names of devices that have other links, which stay as they are, since \
another may lie outside the installation: $home/var/closed/loop (a block device with 2 links), $home/var/closed/zero \
(a character device with 2 links), $home/var/tty (a character device with 2 links)
install: these of root's stay root's, since a device, a FIFO or a socket gives more than what it holds, a file with \
other links or on another mount may lie outside the installation, and an immutable or append-only one may not be \
given: $home/etc/bound (on another mount), $home/var/disk (on another mount), $home/var/disk0 (a block device that \
was owner's, now root's and open to root alone: rm it), $dev/fifo (a FIFO), $dev/log (a socket), $dev/whiteout (a \
whiteout), $home/var/linked (a file with 2 links), $home/var/null (a character device, open to root alone: rm it)
install: gave back to owner its job queue, with 1 job (7)" ]]
[[ $(stat -c %u "$home/var/closed") == "$account" && -z $(ls -A "$home/var/closed") ]]
if as_user $account sh -c ': <"$1"' sh "$home/var/closed/zero" 2>/dev/null; then false; fi
[[ $(stat -c '%u %g %a %t:%T %h' "$work/roots"/{zero,loop,tty}) == $'0 0 666 1:5 1\n0 0 660 7:0 1\n0 0 666 5:0 1' ]]
[[ -z $(find "$dev" -type b -o -type c ! -name whiteout) ]]
[[ $(stat -c %u "$home/etc/bound" "$dev"/{fifo,log} "$home/var/null" "$work/roots/etc/shadow" \
  "$work/disk/Repository.db") == $'0\n0\n0\n0\n0\n0' ]]
[[ $(stat -c '%u %a' "$home/var/"{null,disk0,whiteout} "$work/roots/tty") == \
  $'0 600\n0 600\n'"$account 600"$'\n0 666' ]]
rm "$home/var/linked" "$home/etc/bound" "$dev"/{fifo,log,whiteout} "$home/var/"{null,disk0,whiteout}
rmdir "$home/var/disk"
owned_by $account "$work/installed"

# Immutable and append-only files of root's stay root's, and are named, by every install, which ends well; what lies
# after them is given. Only a file system with such attributes lets chattr set them.
touch "$home/var"/{appended,held,later}
if reason=$(chattr +a "$home/var/appended" 2>&1 && chattr +i "$home/var/held" 2>&1); then
  unchangeable=("$home/var"/{appended,held})
  stays="install: these of root's stay root's, since a device, a FIFO or a socket gives more than what it holds, a \
file with other links or on another mount may lie outside the installation, and an immutable or append-only one may \
not be given: $home/var/appended (an append-only file: chattr -a it), $home/var/held (an immutable file: chattr -i it)"
  as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
  [[ $(said) == "install: gave back to owner what root had left in the installation: 1 file"$'\n'"$stays" ]]
  as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
  [[ $(said) == "$stays" ]]
  [[ $(stat -c %u "${unchangeable[@]}" "$home/var/later") == $'0\n0\n'"$account" ]]
  chattr -i -a "${unchangeable[@]}"
  unchangeable=()
else
  echo "Immutable and append-only leftovers are not tried, since chattr is refused here: $reason" >&2
  rm "$home/var"/{appended,held,later}
fi
rm -f "$home/var"/{appended,held}
owned_by $account "$work/installed"

# A job daemon that still holds the queue's lock while a move waits holds the move back: install stops before anything
# of the release, and says so, and the install after that daemon's end moves the queue.
as_user $account touch "$home/var/qmjobd.moving"
coproc as_user $account flock "$home/var/qmjobd.lock" sh -c 'echo held && exec cat >/dev/null'
read -r _ <&"${COPROC[0]}"
if as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said; then false; fi
[[ $(said | tail -n 1) == "install: the job queue has not moved to owner, so nothing of this release was installed; \
run install again once what kept it has ended" ]]
holder=$COPROC_PID
exec {COPROC[1]}>&-
wait "$holder"
as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
[[ ! -e $home/var/qmjobd.moving ]]
# key msqid perms cbytes qnum lspid lrpid uid gid cuid cgid
[[ $(awk -v key=$((key)) '($1 < 0 ? $1 + 4294967296 : $1) == key { print $5, $8, $10 }' /proc/sysvipc/msg) == \
  "1 $account $account" ]]

# A move of root's queue cut short, by a kill of movejobqueue at its third send, stops install before anything of the
# release; what the give-back did is done by then, and said before that. The next install ends the move.
if reason=$(strace -f -qq -o /dev/null -e inject=getpid:error=EPERM true 2>&1); then
  ipcrm -Q "$key"
  python3 -c '
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
queue = libc.msgget(int(sys.argv[1], 16), 0o1000 | 0o660)
for job in b"123":
    message = (ctypes.c_char * 40)()
    ctypes.memmove(message, (1).to_bytes(8, "little") + (2).to_bytes(4, "little") + (1).to_bytes(4, "little") +
                   bytes([job]), 17)
    if queue < 0 or libc.msgsnd(queue, message, 32, 0) != 0:
        sys.exit(1)' "$key"
  mkdir -p "$home/var/jobs/8/root/dev"
  mknod -m 666 "$home/var/jobs/8/root/dev/null" c 1 3
  cut=(strace -f -qq -o /dev/null -e trace=msgsnd -e inject=msgsnd:signal=SIGKILL:when=3)
  if as_root "${cut[@]}" env ASAN_OPTIONS="${ASAN_OPTIONS-}:detect_leaks=0" QMROOT="$work/installed" \
    timeout -s KILL 100 "$install" >/dev/null 2>said; then
    false
  fi
  [[ $(said) == "install: gave back to owner what root had left in the installation: 3 files
install: removed root's devices from the images of jobs, which root's builds had made and the next build of each job \
makes again: $home/var/jobs/8/root (1 device)
install: the job queue has not moved to owner, so nothing of this release was installed; run install again once what \
kept it has ended" ]]
  owned_by $account "$work/installed"
  as_root env QMROOT="$work/installed" timeout -s KILL 100 "$install" >/dev/null 2>said
  [[ $(said) == "install: gave back to owner its job queue, with 3 jobs (1, 2, 3)" ]]
else
  echo "A move of the queue is not cut here, since strace is refused: $reason" >&2
fi

# A third user's queue of the sandbox's key: its job daemon refuses it, and the sandbox ends without running the
# command, and says that the queue stays.
key=$(job_queue_key "$QMSTAGE" "$work/sandbox")
as_user $third python3 -c '
import ctypes, sys
sys.exit(ctypes.CDLL(None).msgget(int(sys.argv[1], 16), 0o1000 | 0o666) < 0)' "$key"
if as_root "$sandbox" "$work/sandbox" touch "$work/sandbox/ran" 2>said; then false; fi
[[ ! -e $work/sandbox/ran ]]
said | grep -F "is user $third's, not qmadmin's, who runs qmjobd"
said | grep -Fx "sandbox: qmjobd did not start"
said | grep -F "sandbox: the job queue of $work/sandbox (key $key) stays, since it cannot be removed: "
