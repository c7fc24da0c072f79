# What root's programs make in the installation of another user is that user's: after root's build-job made the lock
# of the installation, that user's next build and install end well. A lock that the user may not open is named in
# install's own words.
. "$FAULTS/common.sh"
if ((EUID != 0)); then
  echo "Only root runs a program in the installation of another user" >&2
  skip
fi
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"

other=$(mktemp -d)
trap 'rm -rf "$other"' EXIT
home=$other/opt/Dizedared
# A user id that no account or group of this machine has.
account=61001
while getent passwd $account >/dev/null || getent group $account >/dev/null; do ((++account)); done
# as_account COMMAND...
as_account() (
  cd "$other"
  QMROOT=$other QMSTAGE=$other/stage PATH=$home/sbin:$home/bin:$home/libexec:/usr/sbin:/usr/bin:/sbin:/bin \
    NSS_WRAPPER_PASSWD=$other/etc/passwd NSS_WRAPPER_GROUP=$other/etc/group \
    exec setpriv --reuid=$account --regid=$account --clear-groups "$@"
)
if ! reason=$(as_account true 2>&1); then
  echo "Nothing can be run as an account that is not root here, since setpriv is refused: $reason" >&2
  skip
fi
# Its own copy of the programs, the stage and the scripts, which it may not be able to read where they are built, of our
# repository, and of our accounts, in which it is qmadmin.
mkdir -p "$other"/{etc,stage,project,opt/Dizedared/var/jobs}
cp -r "$QMSTAGE/." "$home"
cp -r "$QMSTAGE/." "$other/stage"
cp -r "$FAULTS/../../scripts" "$other/project"
sql ".backup '$home/var/Repository.db'"
sed "s/^qmadmin:x:[0-9]*:[0-9]*:/qmadmin:x:$account:$account:/" "$QMROOT/etc/passwd" >"$other/etc/passwd"
sed "s/^qmadmin:x:[0-9]*:/qmadmin:x:$account:/" "$QMROOT/etc/group" >"$other/etc/group"
chown -R $account:$account "$other"

# Of a job that the repository lacks: it makes the lock, and nothing else.
if QMROOT=$other "$home/sbin/build-job" -j 9999 -t 1 -o 1 -m b; then false; fi
[[ $(stat -c %u:%a "$home/var/install.lock") == "$account:600" ]]
# A build of root's own leaves the folder to that user too, its image's tree and its log among it, so that the user's
# next build of the job can clear it; so does one that fails once it has begun to clear the folder. A device of the
# image stays root's, which would give that user the machine's own.
QMROOT=$other "$home/sbin/build-job" -j "$job" -t 1 -o 1 -m b
[[ -z $(find "$home/var/jobs" ! -user $account ! -type c ! -type b -print -quit) ]]
as_account build-job -j "$job" -t 1 -o 1 -m b
mv "$home/bin/cpiopack" "$other/cpiopack"
# It runs in the job's folder, and leaves a device in the tree as an image's /dev has them.
printf '#!/bin/sh\nmknod root/null c 1 3\nexit 3\n' >"$home/bin/cpiopack"
chmod +x "$home/bin/cpiopack"
if QMROOT=$other "$home/sbin/build-job" -j "$job" -t 1 -o 1 -m b; then false; fi
mv -f "$other/cpiopack" "$home/bin/cpiopack"
[[ $(stat -c %u "$home/var/jobs/$job/root/null") == 0 ]]
[[ -z $(find "$home/var/jobs" ! -user $account ! -type c ! -type b -print -quit) ]]
as_account build-job -j "$job" -t 1 -o 1 -m b
# Within a bound well below the suite's own.
as_account timeout -s KILL 100 "$other/project/scripts/install" >/dev/null

# A lock that another user made, as an older release's root did.
chown root: "$home/var/install.lock"
if as_account timeout -s KILL 100 "$other/project/scripts/install" 2>refused >/dev/null; then false; fi
# Without the trace of the test's own commands.
lock=$(realpath "$home/var/install.lock")
[[ $(grep -v '^+' refused) == "install: cannot open $lock: Permission denied; nothing has been changed."* ]]
