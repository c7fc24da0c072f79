# In a namespace of users that maps the installation's owner alone, as the tests' own runs and a user's `unshare` make
# it, root's folders on the way show as the id of an unmapped user. The scripts' judge takes the way there as the
# programs do:
# the owner's installation is the owner's, a new one is made there, and another user's folder, mapped, is still refused
# by name.
. "$FAULTS/common.sh"
user=$EUID
if ((EUID == 0)); then
  # Root takes a user id that no account has.
  user=61001
  while getent passwd $user >/dev/null || getent group $user >/dev/null; do ((++user)); done
  as_user=(setpriv --reuid=$user --regid=$user --clear-groups)
  open_to_others "Reading an installation's way as another user"
else
  as_user=()
fi
ns=("${as_user[@]}" unshare --user --map-current-user --map-group="$user")
if ! reason=$("${ns[@]}" true 2>&1); then
  echo "No namespace of users can be made here: $reason" >&2
  skip
fi
scratch=$(realpath "$(mktemp -d)")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
# Its own copy of the stage, whose judge the scripts ask, which that user may not be able to read where it is, as in
# root's home.
cp -r "$QMSTAGE/." "$scratch/stage"
judge=$scratch/stage/sbin/judgeway
mkdir -p "$scratch/own/opt/Dizedared" "$scratch/other"
chown -R "$user:$user" "$scratch/own"
# whose ROOT: the owner and group that the judge reads inside the namespace, or its refusal. Without the tests' accounts
# library, whose list that user may not read.
whose() { env -i PATH="$PATH" "${ns[@]}" "$judge" test owner "$1" 2>&1; }
[[ $(whose "$scratch/own") == "$user $user" ]]
# And a new installation's folder is made there, through the same folders.
env -i PATH="$PATH" "${ns[@]}" "$judge" test make "$scratch/own/made/qm"
[[ -d $scratch/own/made/qm ]]
# A user whom the namespace maps is told by name, whoever owns the folders above.
if ((EUID == 0)); then
  chown "$user:$user" "$scratch/other"
  mkdir -p "$scratch/other/theirs/opt/Dizedared"
  chown -R 0:0 "$scratch/other/theirs"
  # Root's own folder, unmapped there, is taken, but the mapped user's folder above it is not.
  words=$(whose "$scratch/other/theirs") && false
  [[ $words == *"$scratch/other is the folder of user $user, who could put another in the place of"* ]]
  # Without a namespace, a real user's folder that shows the same id is refused, also where /proc does not show this
  # process, as one of another namespace of process ids does not: the map that would tell them apart is not there.
  mkdir -p "$scratch/unmapped/own/opt/Dizedared"
  overflow=$(</proc/sys/kernel/overflowuid)
  chown "$overflow:$overflow" "$scratch/unmapped"
  chown -R "$user:$user" "$scratch/unmapped/own"
  procs=(own other)
  # A sanitizer's runtime reads the process's own stack and maps from /proc, and reports what it cannot find there.
  if [[ $(ldd "$judge") == *libasan* ]]; then
    echo "The judge under a /proc that does not show it is not run here: it is built with AddressSanitizer" >&2
    procs=(own)
  fi
  for proc in "${procs[@]}"; do
    words=$(env -i PATH="$PATH" unshare --mount bash -c '[[ $1 == own ]] || {
        mount -t tmpfs none /proc && mkdir -p /proc/sys/kernel && echo "$2" >/proc/sys/kernel/overflowuid; }
      exec "${@:3}"' _ $proc "$overflow" "${as_user[@]}" \
      "$judge" test owner "$scratch/unmapped/own" 2>&1) && false
    [[ $words == *"$scratch/unmapped is the folder of "*", who could put another in the place of"* ]]
  done
fi
