# Root's install gives back what an earlier release's root left only through what it opened from / down. The owner,
# whose folder holds the installation, may move the installation, its opt or its folder away and put a link to root's
# in its place while the install is held just before it gives back: nothing outside the installation changes, and the
# install fails, naming the link.
. "$FAULTS/common.sh"
if ((EUID != 0)); then
  echo "Only root gives back what root left" >&2
  skip
fi
open_to_others "Giving back what root left in another user's installation"
# Root's QMboot bound in the place of the installation's must show nowhere else.
can_keep_mounts_apart "Giving back around root's folder bound into the installation" || skip
if ! reason=$(strace -qq -o /dev/null true 2>&1); then
  echo "Nothing can be held at its give-back here, since strace is refused: $reason" >&2
  skip
fi
# Two user ids that no account or group of this machine has: the owner and a third user.
owner=61201
while getent passwd $owner >/dev/null || getent group $owner >/dev/null; do ((++owner)); done
third=$((owner + 1))
while getent passwd $third >/dev/null || getent group $third >/dev/null; do ((++third)); done

work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
# The user's copy of the scripts and the stage, which it must be able to read, and its home, which holds the
# installation.
mkdir -p "$work"/{project,stage,home/q}
cp -r "$FAULTS/../../scripts" "$work/project"
cp -r "$QMSTAGE/." "$work/stage"
chown -R $owner:$owner "$work/home"
q=$work/home/q install=$work/project/scripts/install
as_root() (
  cd /
  QMSTAGE=$work/stage exec "$@"
)
as_root env QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null

# Root's folders, laid out as an installation and its QMboot, with a file of root's that only root may read and one of
# the third user's.
roots=$work/roots
mkdir -p "$roots"/{opt/Dizedared/etc,QMboot/7}
echo secret >"$roots/opt/Dizedared/etc/passwd"
chmod 600 "$roots/opt/Dizedared/etc/passwd"
echo "the third user's" >"$roots/opt/Dizedared/etc/thirds"
chown $third:$third "$roots/opt/Dizedared/etc/thirds"
touch "$roots/QMboot/7/kernel"
outside() (
  set +x
  find "$roots" -printf '%p %u %m\n' | sort
  find "$roots" -type f -exec sha256sum {} + | sort
)
before=$(outside)

trace=$work/trace
# held_install: root's install as a job of ours, stopped by a SIGSTOP right after it starts giving back, from the
# stage's giveback or, in an install that gives back with find, from find; what the trace holds then is in $held.
held_install() {
  rm -f "$trace"
  strace -f -qq -o "$trace" -e trace=execve -P "$work/stage/sbin/giveback" -P /usr/bin/find \
    -e inject=execve:signal=SIGSTOP:when=1 env ASAN_OPTIONS="${ASAN_OPTIONS-}:detect_leaks=0" \
    QMROOT="$q" QMSTAGE="$work/stage" timeout -s KILL 100 "$install" >/dev/null 2>said &
  installing=$!
  local try
  for ((try = 0; try < 6000; ++try)); do
    ! grep -q 'stopped by SIGSTOP' "$trace" 2>/dev/null || return 0
    sleep 0.01
  done
  false
}
# go_on: lets every process that the trace held go on, until the install has ended.
go_on() {
  local try pid
  for ((try = 0; try < 12000; ++try)); do
    [[ $(ps -o stat= -p $installing) == [^Z]* ]] || return 0
    for pid in $(awk '/stopped by SIGSTOP/ { print $1 }' "$trace"); do kill -CONT "$pid" 2>/dev/null || true; done
    sleep 0.01
  done
  false
}

# PLACE: where the link to root's folder is put, in the owner's folder.
link="is a link, which no installation's folder may be; put the folder itself there"
for place in "$q" "$q/opt" "$q/opt/Dizedared"; do
  touch "$q/opt/Dizedared/var/left"
  held_install
  mv "$place" "$place.moved"
  ln -s "$roots${place#"$q"}" "$place"
  chown -h $owner:$owner "$place"
  go_on
  status=0
  wait $installing || status=$?
  [[ $(outside) == "$before" ]]
  ((status))
  grep -Fx "$work/stage/sbin/giveback: $place $link" said
  rm "$place"
  mv "$place.moved" "$place"
done

# Unheld, it gives what root left, and says so in words that fit one file.
as_root env QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null 2>said
[[ $(grep -v '^+' said) == "install: gave back to user $owner what root had left in the installation: 1 file" ]]
[[ $(stat -c %u "$q/opt/Dizedared/var/left") == "$owner" ]]

# A standard error that is closed, or that nobody reads any more, changes nothing of what it does.
touch "$q/opt/Dizedared/var/unheard"
as_root env QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null 2>&-
touch "$q/opt/Dizedared/var/unread"
as_root python3 -c 'import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
read, write = os.pipe()
os.close(read)
os.dup2(write, 2)
os.execvp(sys.argv[1], sys.argv[1:])' env QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null
[[ $(stat -c %u "$q/opt/Dizedared/var"/{unheard,unread}) == "$owner"$'\n'"$owner" ]]

# A signal that install is sent while it gives back ends it once it has said what it gave, whichever of those that end
# a program it is (held_install starts install with SIGINT ignored, as a job in the background).
for signal in TERM USR1 RTMIN+3; do
  touch "$q/opt/Dizedared/var/signalled.$signal"
  held_install
  kill -s "$signal" "$(ps -o ppid= -p "$(awk '/stopped by SIGSTOP/ { print $1; exit }' "$trace")")"
  go_on
  status=0
  wait $installing || status=$?
  ((status == 128 + $(kill -l "$signal")))
  [[ $(grep -v '^+' said) == "install: gave back to user $owner what root had left in the installation: 1 file" ]]
done

# Root's QMboot bound in the place of the installation's is not entered, but named: it may be the machine's. The root
# is the same folder however many slashes end it.
mkdir -p "$q/QMboot"
chown $owner:$owner "$q/QMboot"
for spelt in "$q" "$q/" "$q//"; do
  as_root unshare --mount --propagation private sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$roots/QMboot" \
    "$q/QMboot" "$work/stage/sbin/giveback" "$spelt" $owner $owner >said
  [[ $(<said) == $'0 files\n'"$q/QMboot (on another mount)" ]]
done
[[ $(outside) == "$before" ]]

# A give-back that fails midway still says what it gave until then, which stays given; install says it too, and stops.
touch "$q/opt/Dizedared/var"/{first,second,third}
# The leak checker does not work under a tracer.
untracked_leaks=(env ASAN_OPTIONS="${ASAN_OPTIONS-}:detect_leaks=0")
failing=(strace -f -qq -o /dev/null -e trace=fchownat -e inject=fchownat:error=EIO:when=3 "${untracked_leaks[@]}")
if as_root "${failing[@]}" "$work/stage/sbin/giveback" "$q" $owner $owner >said 2>told; then false; fi
[[ $(<said) == "2 files" ]]
[[ $(grep -v "^+" told) == "$work/stage/sbin/giveback: cannot give $q/opt/Dizedared/var/third to its user: Input/output error" ]]
touch "$q/opt/Dizedared/var"/{fifth,fourth}
if as_root "${failing[@]}" QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null 2>said; then
  false
fi
[[ $(grep -v '^+' said) == "$work/stage/sbin/giveback: cannot give $q/opt/Dizedared/var/third to its user: \
Input/output error
install: gave back to user $owner what root had left in the installation: 2 files" ]]
[[ $(stat -c %u "$q/opt/Dizedared/var"/{fifth,fourth,third}) == "$owner"$'\n'"$owner"$'\n0' ]]
# A giveback that is killed can say nothing, and install says so.
chown 0:0 "$q/opt/Dizedared/var"/{fifth,fourth}
killing=(strace -f -qq -o /dev/null -e trace=fchownat -e inject=fchownat:signal=SIGKILL:when=2 "${untracked_leaks[@]}")
if as_root "${killing[@]}" QMROOT="$q" timeout -s KILL 100 "$install" >/dev/null 2>said; then false; fi
[[ $(grep -v '^+' said) == "install: giveback was killed by SIGKILL before it said what it had given back to user \
$owner, which stays given; run install again" ]]
[[ $(stat -c %u "$q/opt/Dizedared/var"/{fifth,fourth}) == "$owner"$'\n0' ]]
# A SIGTERM that comes as it gives stops it at the next entry: it says what it gave, and then ends by the signal.
chown 0:0 "$q/opt/Dizedared/var"/{first,second,third,fourth,fifth}
status=0
as_root strace -f -qq -o /dev/null -e trace=fchownat -e inject=fchownat:signal=SIGTERM:when=2 "${untracked_leaks[@]}" \
  "$work/stage/sbin/giveback" "$q" $owner $owner >said || status=$?
((status == 128 + 15))
[[ $(<said) == "2 files" ]]
[[ $(stat -c %u "$q/opt/Dizedared/var"/{fifth,first,fourth,second,third}) == "$owner"$'\n'"$owner"$'\n0\n0\n0' ]]
rm "$q/opt/Dizedared/var"/{first,second,third,fourth,fifth}

# A tree of root's deeper than the descriptors that a program is given at first, of which the walk holds one for each
# level, and than any that a program that works by paths can name, which the owner may make as deep as they like: it
# is given as deep as a path can name it, and the folder below which it is not walked is named.
if (($(ulimit -H -n) > 4096)); then
  python3 -c '
import os, sys
os.chdir(sys.argv[1])
for level in range(15000):
    os.mkdir("d")
    os.chdir("d")' "$q/opt/Dizedared/var"
  (ulimit -S -n 256 && as_root "$work/stage/sbin/giveback" "$q" $owner $owner) >said
  deepest=$q/opt/Dizedared/var$(printf '/d%.0s' {1..2048})
  [[ $(<said) == "2048 files"$'\n'"$deepest (not entered: deeper than 2048 folders)" ]]
else
  echo "A tree deeper than the descriptors at first is not tried, since the machine gives no more than $(ulimit -H -n)"
fi
