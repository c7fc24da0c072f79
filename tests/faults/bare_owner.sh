# An installation whose folder belongs to a user id that no account names, as a container gives, builds a blueprint as
# that user, and refuses anybody else. The programs that carry the C library inside them name the user without asking
# the name service, whose modules, loaded into such a program, crash it: systemd's is asked for every id that
# /etc/passwd lacks, so the test's view of nsswitch.conf names it, whatever the machine's does.
. "$FAULTS/common.sh"
if ((EUID != 0)); then
  echo "Only root gives an installation to a user id that no account names" >&2
  skip
fi
open_to_others "Running the programs as a user id without an account"
make_tree own
mkdir own/bin
printf '#!/bin/sh\n' | tee own/bin/sh >own/usr/share/script
chmod +x own/bin/sh own/usr/share/script
load_tree own
job=$(queue "$(recipe blueprintPathname:/usr/share/script)")
await "$job"

owner=61717
while getent passwd $owner >/dev/null || getent group $owner >/dev/null; do ((++owner)); done
stranger=$((owner + 1))
while getent passwd $stranger >/dev/null || getent group $stranger >/dev/null; do ((++stranger)); done
bare=$(realpath "$(mktemp -d)")
trap 'rm -rf "$bare"' EXIT
home=$bare/opt/Dizedared
mkdir -p "$bare/opt"
cp -r "$QMSTAGE" "$home"
mkdir -p "$home"/{logs,var/jobs}
cp "$QMROOT/opt/Dizedared/etc/conf" "$home/etc/conf"
sql ".backup '$home/var/Repository.db'"
# The sandbox's accounts, which the dynamically linked programs read, and in which the job's owner, qmadmin, is the
# installation's user, as in every sandbox; the machine's, which the others read, know no such user.
mkdir "$bare/etc"
sed "s/^qmadmin:x:[0-9]*:[0-9]*:/qmadmin:x:$owner:$owner:/" "$QMROOT/etc/passwd" >"$bare/etc/passwd"
sed "s/^qmadmin:x:[0-9]*:/qmadmin:x:$owner:/" "$QMROOT/etc/group" >"$bare/etc/group"
chown -R $owner:$owner "$bare"
# So that a stranger may look at it.
chmod 755 "$bare"
printf '%s\n' 'passwd: files systemd' 'group: files systemd' >nsswitch.conf
chmod 644 nsswitch.conf
view=(unshare --mount --propagation private sh -c 'mount --bind "$0" /etc/nsswitch.conf && exec "$@"' "$PWD/nsswitch.conf")
"${view[@]}" true 2>/dev/null || view=()

# as USER COMMAND...
# As the user id, with only its group, in the bare installation.
as() {
  "${view[@]}" setpriv --reuid="$1" --regid="$1" --clear-groups env NSS_WRAPPER_PASSWD="$bare/etc/passwd" \
    NSS_WRAPPER_GROUP="$bare/etc/group" QMROOT="$bare" PATH="$home/sbin:$home/bin:/usr/sbin:/usr/bin:/sbin:/bin" "${@:2}"
}
as $owner build-job -j "$job" -t 1 -o 1 -m b
zcat "$home/var/jobs/$job/image.cgz" | cpio -t --quiet | grep -qx ./usr/share/script
for program in contentload storegetreqlist; do
  status=0
  as $stranger "$home/libexec/$program" 2>refused || status=$?
  ((status == 1))
  # Named by its number, or, where the program reads the sandbox's accounts, as qmadmin.
  [[ $(grep -v '^+' refused) == "$home/libexec/$program: $home is the installation of "* ]]
done
