# A folder's ACL counts on the way to an installation as its group bits do: a third user's entry, or a group's with the
# third user in it, that lets them write in the owner's folder is refused, naming the entry, by the owner's programs and
# by root's install before it changes anything, and so is one on a folder of root's below which root makes a sandbox;
# an entry that lets them read is not. A group whose entry lists a member by digits is judged as the programs judge it,
# by the scripts too, before anything is made.
. "$FAULTS/common.sh"
if ((EUID != 0)); then
  echo "Only root gives folders to other users" >&2
  skip
fi
open_to_others "Running the programs as the owner of another installation"
# The owner, a third user, their group and one that lists root by its id.
ids=()
for candidate in $(seq 61301 61400); do
  getent passwd "$candidate" >/dev/null || getent group "$candidate" >/dev/null || ids+=("$candidate")
  ((${#ids[@]} < 4)) || break
done
owner=${ids[0]} third=${ids[1]} crew=${ids[2]} digits=${ids[3]}
scratch=$(realpath "$(mktemp -d)")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
programs=$scratch/programs
cp -r "$QMSTAGE/." "$programs"
# Root's install runs its steps as the owner, who must be able to read the scripts: the checkout may lie in /root.
cp -r "$FAULTS/../../scripts" "$scratch"
install=$scratch/scripts/install sandbox=$scratch/scripts/sandbox
{
  cat "$QMROOT/etc/passwd"
  echo "owner:x:$owner:$owner::/:/bin/sh"
  echo "third:x:$third:$third::/:/bin/sh"
} >"$scratch/passwd"
{
  cat "$QMROOT/etc/group"
  echo "owner:x:$owner:"
  echo "crew:x:$crew:third"
  echo "digits:x:$digits:0"
  echo "owners:x:$((digits + 1)):$owner"
} >"$scratch/group"
with_accounts() { NSS_WRAPPER_PASSWD=$scratch/passwd NSS_WRAPPER_GROUP=$scratch/group QMSTAGE=$programs "$@"; }
if ! reason=$(setfacl -m "u:$third:r-x" "$scratch" 2>&1); then
  echo "No ACL can be set here: $reason" >&2
  skip
fi
setfacl -b "$scratch"
said() { grep -v '^+' said; }

# The owner's installation, in the owner's folder.
home=$scratch/home
inst=$home/inst
mkdir -p "$inst/opt/Dizedared/etc"
echo "qmrepod.endpoint 127.0.0.1:1" >"$inst/opt/Dizedared/etc/conf"
chown -R "$owner:$owner" "$home"
as_owner() { with_accounts setpriv --reuid="$owner" --regid="$owner" --clear-groups "$@"; }
unchanged() { find "$home" -printf '%p %u %g %m\n' | sort; }
for entry in "u:third:rwx" "g:crew:rwx"; do
  # setfacl reads the machine's accounts, which have none of ours.
  spec=${entry/third/$third}
  setfacl -m "${spec/crew/$crew}" "$home"
  before=$(unchanged)
  refusal="$home, in which $([[ $entry == u:* ]] && echo third || echo "group crew, with third in it"), by the entry \
${entry%:*} of its ACL, may write, is a folder where they could put another in the place of the installation of owner; \
take the entry away (setfacl -x ${entry%:*} $home), or give the folder the sticky bit"
  if as_owner env QMROOT="$inst" "$programs/bin/qmconf" --early qmrepod.endpoint 2>said; then false; fi
  [[ $(said) == "$programs/bin/qmconf: $refusal" ]]
  if with_accounts env QMROOT="$inst" timeout -s KILL 100 "$install" 2>said; then false; fi
  [[ $(said) == "install: $refusal" ]]
  [[ $(unchanged) == "$before" ]]
  setfacl -b "$home"
done
# An entry that lets the third user read and pass changes nothing of whose the way is.
setfacl -m "u:$third:r-x" "$home"
[[ $(as_owner env QMROOT="$inst" "$programs/bin/qmconf" --early qmrepod.endpoint) == 127.0.0.1:1 ]]
with_accounts env QMROOT="$inst" timeout -s KILL 100 "$install" >/dev/null 2>&1
[[ -d $inst/opt/Dizedared/releases && -z $(find "$inst" ! -user "$owner" -print -quit) ]]
setfacl -b "$home"
# A folder on the way whose group lists the owner by the digits of its id, which name no account, is the others'.
chgrp "$((digits + 1))" "$home"
chmod 775 "$home"
before=$(unchanged)
if with_accounts env QMROOT="$inst" timeout -s KILL 100 "$install" 2>said; then false; fi
[[ $(said) == "install: $home, in which group owners, with $owner in it, may write, is a folder where they could put \
another in the place of the installation of owner; take the right to write from the group, or give the folder the \
sticky bit" ]]
[[ $(unchanged) == "$before" ]]

# Root's sandbox below a folder of root's: refused before anything is made there where a third user may write in it by
# its ACL or a group that lists 0, and taken where the entry lets them read.
roots=$scratch/roots
mkdir "$roots"
setfacl -m "u:$third:rwx" "$roots"
if with_accounts "$sandbox" "$roots/sb" true 2>said; then false; fi
[[ $(said) == "sandbox: $roots, in which third, by the entry u:third of its ACL, may write, is a folder where they \
could put another in the place of the installation of root; take the entry away (setfacl -x u:third $roots), or give \
the folder the sticky bit" ]]
[[ -z $(ls -A "$roots") ]]
setfacl -b "$roots"
chgrp "$digits" "$roots"
chmod 775 "$roots"
if with_accounts "$sandbox" "$roots/sb" true 2>said; then false; fi
[[ $(said) == "sandbox: $roots, in which group digits, with 0 in it, may write, is a folder where they could put \
another in the place of the installation of root; take the right to write from the group, or give the folder the \
sticky bit" ]]
[[ -z $(ls -A "$roots") ]]
chgrp root "$roots"
chmod 755 "$roots"
setfacl -m "u:$third:r-x" "$roots"
with_accounts "$sandbox" "$roots/sb" true
[[ -d $roots/sb/opt/Dizedared ]]
