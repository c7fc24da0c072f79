# Whose an installation is is read from QMROOT down without following a link. A link at opt/Dizedared, to a folder of
# root's or of a third user's, is refused by name to root and to the owner alike, and so is a link put there while a
# program looks, and nothing outside the installation changes.
. "$FAULTS/common.sh"
. "$FAULTS/../../scripts/lib/job_queue.sh"
if ((EUID != 0)); then
  echo "Only root gives folders to other users" >&2
  skip
fi
open_to_others "Running the programs as the owner of another installation"
# Two user ids that no account or group of this machine has: the owner and a third user.
owner=61001
while getent passwd $owner >/dev/null || getent group $owner >/dev/null; do ((++owner)); done
third=$((owner + 1))
while getent passwd $third >/dev/null || getent group $third >/dev/null; do ((++third)); done
if ! reason=$(setpriv --reuid=$owner --regid=$owner --clear-groups true 2>&1); then
  echo "Nothing can be run as an account that is not root here, since setpriv is refused: $reason" >&2
  skip
fi

scratch=$(realpath "$(mktemp -d)")
trap 'ipcrm -Q "$(job_queue_key "$QMSTAGE" "$scratch/q")" 2>/dev/null || true; rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
# Its own copy of the programs, which the owner may not be able to read where they are built, as in root's home.
programs=$scratch/programs
cp -r "$QMSTAGE/." "$programs"
# A folder of root's and one of the third user's, each laid out as an installation, with files of their own.
for folder in roots thirds; do
  mkdir -p "$scratch/$folder"/{bin,lib,logs,var/jobs,etc}
  echo "$folder's tool" >"$scratch/$folder/bin/mytool"
  echo "$folder's data" >"$scratch/$folder/lib/mydata"
  echo "$folder's log" >"$scratch/$folder/logs/QMjobd.log"
  echo "qmadmin:x:1:1::/:/bin/sh" >"$scratch/$folder/etc/passwd"
  chmod 600 "$scratch/$folder"/{logs/QMjobd.log,etc/passwd}
done
chown -R $third:$third "$scratch/thirds"
mkdir -p "$scratch/q/opt"
chown -R $owner:$owner "$scratch/q"
# What lies outside the installation: each entry with its owner and mode, and each file's hash.
outside() (
  set +x
  cd "$scratch"
  find roots thirds -printf '%p %u %m\n' | sort
  find roots thirds -type f -exec sha256sum {} + | sort
)
before=$(outside)

# as root|owner COMMAND...
as() {
  local who=()
  [[ $1 == root ]] || who=(setpriv --reuid=$owner --regid=$owner --clear-groups)
  QMROOT=$scratch/q PATH=$programs/sbin:$programs/bin:$programs/libexec:$PATH "${who[@]}" "${@:2}"
}
# refused_by_name root|owner: each program ends with a failure that names the link, before it makes anything.
refused_by_name() {
  local program
  for program in qmjobd "build-job -j 1 -t 1 -o 1 -m b" repoupgrade \
    "treeload --family=f --family-version=1 --arch=x86_64 --os=linux --package=p --package-version=1 --root=/etc"; do
    # shellcheck disable=SC2086
    if as "$1" $program >/dev/null 2>refused; then false; fi
    [[ $(grep -v '^+' refused) == "${program%% *}: $scratch/q/opt/Dizedared is a link, which no installation's folder \
may be; put the folder itself there" ]]
  done
}
for target in roots thirds; do
  ln -sfn "$scratch/$target" "$scratch/q/opt/Dizedared"
  chown -h $owner:$owner "$scratch/q/opt/Dizedared"
  refused_by_name root
  refused_by_name owner
  [[ $(outside) == "$before" ]]
done

# A folder of root's in the owner's opt, which a link takes the place of while root's qmjobd looks at it: the moment is
# held by a delay on qmjobd's first look at opt or at the folder, and the link is put there while it lasts.
# LeakSanitizer cannot look at a process that is traced.
rm "$scratch/q/opt/Dizedared"
mkdir -p "$scratch/q/opt/Dizedared"/{logs,var}
trace=$scratch/trace
strace -o "$trace" -P "$scratch/q/opt" -P "$scratch/q/opt/Dizedared" -e trace=openat,statx \
  -e inject=openat,statx:delay_enter=5000000:when=1 env ASAN_OPTIONS="${ASAN_OPTIONS-}:detect_leaks=0" \
  QMROOT="$scratch/q" "$programs/sbin/qmjobd" \
  >/dev/null 2>refused &
started=$!
eventually test -s "$trace"
mv "$scratch/q/opt/Dizedared" "$scratch/q/opt/looked-at"
ln -s "$scratch/roots" "$scratch/q/opt/Dizedared"
if wait $started; then false; fi
[[ $(grep -v '^+' refused) == "$programs/sbin/qmjobd: $scratch/q/opt/Dizedared is a link, which no installation's \
folder may be; put the folder itself there" ]]
[[ $(outside) == "$before" ]]

# Root's sandbox in a folder that is not there yet, below the owner's folder, is refused before anything is made,
# naming the folder and its owner.
sandbox=$scratch/q/sandbox
if "$FAULTS/../../scripts/sandbox" "$sandbox" true 2>refused; then false; fi
[[ $(grep -v '^+' refused) == "sandbox: $scratch/q is the folder of user $owner, who could put another in the place \
of $sandbox once it is made; make $sandbox as user $owner, or name one in a folder of root's" ]]
[[ ! -e $sandbox ]]
# One that root made there is refused alike, by the sandbox and by the programs, in the same words.
mkdir "$sandbox"
refusal="$scratch/q is the folder of user $owner, who could put another in the place of the installation of root; \
move the installation into a folder of root's, or give it to user $owner"
if "$FAULTS/../../scripts/sandbox" "$sandbox" true 2>refused; then false; fi
[[ $(grep -v '^+' refused) == "sandbox: $refusal" ]]
if QMROOT=$sandbox PATH=$programs/sbin:$PATH qmjobd 2>refused; then false; fi
[[ $(grep -v '^+' refused) == "qmjobd: $refusal" ]]
[[ -z $(ls -A "$sandbox") ]]
rmdir "$sandbox"
# In a folder where everybody may make something and the sticky bit keeps each entry to its owner, as /tmp, a link that
# another user puts in its place as root's sandbox makes it changes nothing outside. The moment is held by a stage whose
# judge stops itself once the way has been looked at, before it makes the sandbox's folder.
shared=$scratch/shared
held=$scratch/held
mkdir -m 1777 "$shared"
mkdir "$held"
cp -rs "$programs/." "$held/stage"
rm "$held/stage/sbin/judgeway"
cat >"$held/stage/sbin/judgeway" <<HELD
#!/bin/bash
[[ \$2 != make || \$3 != "$shared/sandbox" ]] || { echo \$\$ >"$held/pid" && kill -STOP \$\$; }
exec "$programs/sbin/judgeway" "\$@"
HELD
chmod 755 "$held/stage/sbin/judgeway"
stopped() { [[ -s $held/pid && $(cut -d' ' -f3 "/proc/$(cat "$held/pid")/stat") == T ]]; }
for target in roots thirds; do
  rm -f "$held/pid"
  QMSTAGE=$held/stage "$FAULTS/../../scripts/sandbox" "$shared/sandbox" true 2>refused &
  started=$!
  eventually stopped
  setpriv --reuid=$owner --regid=$owner --clear-groups ln -s "$scratch/$target" "$shared/sandbox"
  kill -CONT "$(cat "$held/pid")"
  status=0
  wait $started || status=$?
  [[ $(outside) == "$before" ]]
  ((status == 1))
  [[ $(grep -v '^+' refused) == "sandbox: $shared/sandbox is a link, which no installation's folder may be; put the \
folder itself there" ]]
  rm "$shared/sandbox"
done
rm -r "$held/stage"

# The way is judged as it is spelled, link by link, before anything is made: the owner's link to a folder of root's, a
# third user's link in a folder where everybody may make one, and a folder of root's that a group with a third user in
# it may write, with or without the sticky bit on the way above it, are refused by root's sandbox, root's install and
# the programs alike, in the same words, and where the way would lead nothing changes.
ln -s "$scratch/roots" "$scratch/q/sb"
chown -h $owner:$owner "$scratch/q/sb"
mkdir -m 1777 "$scratch/sticky"
setpriv --reuid=$third --regid=$third --clear-groups ln -s "$scratch/roots" "$scratch/sticky/new"
crew=$((third + 1))
while getent passwd $crew >/dev/null || getent group $crew >/dev/null; do ((++crew)); done
mkdir "$scratch/crew"
chown root:$crew "$scratch/crew"
chmod 2775 "$scratch/crew"
# The group's members, from its entry, where the scripts and the programs read them.
printf '%s\n' "root:x:0:0::/root:/bin/bash" "third:x:$third:$third::/:/bin/sh" >"$scratch/passwd"
printf '%s\n' "root:x:0:" "crew:x:$crew:third" >"$scratch/group"
advice="; name the installation by its own path, $scratch/roots"
ways=(
  "$scratch/q/sb" "$scratch/q/sb is a link of user $owner to $scratch/roots, and on the way to an installation of \
root's only root's links are followed$advice"
  "$scratch/sticky/new" "$scratch/sticky/new is a link of third to $scratch/roots, and in $scratch/sticky, where \
anybody may make a link, only those of root's are followed$advice"
  "$scratch/crew/inst" "$scratch/crew, in which group crew, with third in it, may write, is a folder where they could \
put another in the place of the installation of root; take the right to write from the group, or give the folder the \
sticky bit"
)
with_accounts() { NSS_WRAPPER_PASSWD=$scratch/passwd NSS_WRAPPER_GROUP=$scratch/group "$@"; }
for ((i = 0; i < ${#ways[@]}; i += 2)); do
  if with_accounts "$FAULTS/../../scripts/sandbox" "${ways[i]}" true 2>refused; then false; fi
  [[ $(grep -v '^+' refused) == "sandbox: ${ways[i + 1]}" ]]
  if with_accounts env QMROOT="${ways[i]}" timeout -s KILL 100 "$FAULTS/../../scripts/install" 2>refused; then false; fi
  [[ $(grep -v '^+' refused) == "install: ${ways[i + 1]}" ]]
  if with_accounts env QMROOT="${ways[i]}" PATH="$programs/sbin:$PATH" qmjobd 2>refused; then false; fi
  [[ $(grep -v '^+' refused) == "qmjobd: ${ways[i + 1]}" ]]
  [[ $(outside) == "$before" ]]
  [[ -z $(ls -A "$scratch/crew") ]]
done

# A third user's link in a folder where everybody may make one, taken away once root's script has resolved the way
# through it, leaves a spelling that leads elsewhere: root's sandbox and install refuse it as changed, and nothing where
# the link led changes. The moment is held by a stage whose judge takes the link away once it has resolved it.
cp -rs "$programs/." "$held/stage"
rm "$held/stage/sbin/judgeway"
cat >"$held/stage/sbin/judgeway" <<HELD
#!/bin/bash
"$programs/sbin/judgeway" "\$@" || exit
[[ \${!#} != "$scratch/sticky/gone" || (\$2 != path && \$2 != root) ]] || rm "\${!#}"
HELD
chmod 755 "$held/stage/sbin/judgeway"
for script in sandbox install; do
  setpriv --reuid=$third --regid=$third --clear-groups ln -s "$scratch/roots" "$scratch/sticky/gone"
  if [[ $script == sandbox ]]; then
    if QMSTAGE=$held/stage "$FAULTS/../../scripts/sandbox" "$scratch/sticky/gone" true 2>refused; then false; fi
  elif QMROOT=$scratch/sticky/gone QMSTAGE=$held/stage timeout -s KILL 100 "$FAULTS/../../scripts/install" \
    2>refused; then
    false
  fi
  [[ $(grep -v '^+' refused) == "$script: $scratch/sticky/gone changed as the way to it was followed$advice" ]]
  [[ $(outside) == "$before" ]]
done
rm -r "$held/stage"

# Root's own sandbox through root's own links in root's folders, and the owner's own sandbox and install, through the
# owner's own links in the owner's own folders, as the owner, go where the links lead. Root's folder may be written by
# root's group, which has no one else in it, also in the accounts that the sandbox gives its programs.
mkdir -m 2775 "$scratch/rootsown"
ln -s rootsown "$scratch/rootslink"
ln -s "$scratch/rootslink/" "$scratch/sticky/rootslink"
"$FAULTS/../../scripts/sandbox" "$scratch/sticky/rootslink/." true
[[ -d $scratch/rootsown/opt/Dizedared && -z $(find "$scratch/rootsown" ! -user root -print -quit) ]]
cp -r "$FAULTS/../../scripts" "$scratch/scripts"
mkdir "$scratch/q/real"
ln -s real "$scratch/q/mine"
ln -s "$scratch/q/mine/" "$scratch/q/again"
chown -h $owner:$owner "$scratch/q/real" "$scratch/q/mine" "$scratch/q/again"
as_owner() { (cd / && QMSTAGE=$programs setpriv --reuid=$owner --regid=$owner --clear-groups env -u LD_PRELOAD "$@"); }
as_owner "$scratch/scripts/sandbox" "$scratch/q/mine" true
as_owner env QMROOT="$scratch/q/again" timeout -s KILL 100 "$scratch/scripts/install" >/dev/null
[[ -d $scratch/q/real/opt/Dizedared/releases && -z $(find "$scratch/q/real" ! -user $owner -print -quit) ]]
[[ $(outside) == "$before" ]]
