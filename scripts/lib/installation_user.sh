# Whose an installation is, and how a script that root runs over another user's installation becomes that user before
# it starts anything, as runuser does: with the user's groups, ids and home, from /, and with only the environment
# that it needs. Root never runs a program that the user put there; it runs the stage's and the machine's.
. "${BASH_SOURCE[0]%/*}/paths.sh"

# installation_owner ROOT
# Sets owner and group to the ids of the user whose installation the resolved ROOT names, and owner to nothing where
# ROOT is no folder yet. It reads them as the programs do (installation::user() in src/common/installation_user.cpp):
# the user owns ROOT/opt/Dizedared, or ROOT itself before that is made, and it is read from ROOT down without following
# a link. A link on the way, a folder of anybody but root or that user, or one in which everybody may write without
# the sticky bit, where others could put another in its place, is refused by name, and so is a folder that the caller
# may not look at. Each folder's owner is taken as it is seen, so
# that one put in another's place meanwhile leaves a way that is refused.
installation_owner() {
  local way=("$1" "$1/opt" "$1/opt/Dizedared") seen=() step info uid gid mode kind i
  owner='' group=''
  for step in "${way[@]}"; do
    if ! info=$(stat -c '%u %g %a %F' -- "$step" 2>/dev/null); then
      closed_above "$step" || return 1
      break
    fi
    read -r uid gid mode kind <<<"$info"
    if [[ $kind == 'symbolic link' ]]; then
      say_refusal "$step is a link, which no installation's folder may be; put the folder itself there"
      return 1
    fi
    if [[ $kind != directory ]]; then
      # What stands at the root now, as a file, names no installation, and what is made there says so.
      ((${#seen[@]} == 0)) && break
      say_refusal "$step is not a folder"
      return 1
    fi
    seen+=("$uid $gid $mode $step")
  done
  ((${#seen[@]})) || return 0
  # Before the first install, the root is the folder whose owner the installation is.
  i=0
  ((${#seen[@]} < 3)) || i=2
  read -r owner group _ <<<"${seen[i]}"
  for step in "${seen[@]}"; do
    read -r uid _ mode info <<<"$step"
    ((uid == 0 || uid == owner)) && continue
    say_refusal "$info is the folder of $(user_named "$uid"), who could put another in the place of the" \
      "installation of $(user_named "$owner"); give it to $(user_named "$owner")"
    return 1
  done
  # Where everybody may write, anybody may move what is there, unless the sticky bit leaves that to its owner.
  for step in "${seen[@]}"; do
    read -r _ _ mode info <<<"$step"
    ((8#$mode & 8#2)) && ! ((8#$mode & 8#1000)) || continue
    say_refusal "$info, in which everybody may write, is a folder where anybody could put another in the place of" \
      "the installation of $(user_named "$owner"); take the right to write from others, or give the folder the" \
      "sticky bit"
    return 1
  done
}

# closed_above PATH
# Where PATH cannot be looked at since a folder above it is closed to the caller, says so, naming whose that folder is,
# and fails.
closed_above() {
  local above=${1%/*}
  while [[ -n $above && ! -e $above ]]; do above=${above%/*}; done
  above=${above:-/}
  [[ ! -d $above || -x $above ]] && return 0
  say_refusal "$1 cannot be looked at by $(user_named "$EUID"), since $above is closed to it; it is the folder of" \
    "$(user_named "$(stat -c %u -- "$above")")"
  return 1
}

# user_named UID
# The account's name, or "user UID" where this machine knows none.
user_named() {
  local account
  account=$(getent passwd "$1") && echo "${account%%:*}" || echo "user $1"
}

say_refusal() { echo "${0##*/}: $*" >&2; }

# Whether /proc shows the processes of this pid namespace: what follows the daemons and the builds by their ids needs
# it, and where /proc is an ancestor's, as unshare --pid leaves it, or missing, those ids are other processes' or none.
proc_shows_own_processes() { [[ /proc/self -ef /proc/$BASHPID ]]; }

# enter_installation [--giving-back] ROOT STAGE SCRIPT [ARGUMENT...]
# A script's first step in the installation below the resolved ROOT. Run by root where another user's it is, it runs
# SCRIPT again from its start as that user; run by anybody else who is not that user, it refuses by name. With
# --giving-back, root first gives the user what root left there (give_back). The user's account gives the groups, the
# home and the shell, as a login of the user has them; a user that this machine does not know keeps the installation's
# group (nogroup for root's) and no others, and / for a home, the one folder that it surely may enter. Root's clone may
# lie where the user cannot look (in /root), and then the run as the user could neither start SCRIPT nor read STAGE:
# that is refused, naming the user, before anything is made.
enter_installation() {
  local giving_back=''
  [[ $1 != --giving-back ]] || { giving_back=1 && shift; }
  local installation=$1/opt/Dizedared owner group account name home=/ shell='' as needed variable kept path
  installation_owner "$1" || exit 1
  [[ -n $owner ]] && ((owner != EUID)) || return 0
  account=$(getent passwd "$owner") || account=''
  name=${account%%:*}
  name=${name:-user $owner}
  if ((EUID != 0)); then
    local whom="$name or as root"
    ((owner)) || whom=root
    say_refusal "$installation is the installation of $name; run it as $whom"
    exit 1
  fi
  if [[ -n $account ]]; then
    IFS=: read -r _ _ _ group _ home shell <<<"$account"
    as=(setpriv --reuid="$owner" --regid="$group" --init-groups --)
  else
    # Not root's group, which a folder that root gave to the id alone still has.
    ((group)) || { group=$(getent group nogroup) && group=$(cut -d: -f3 <<<"$group"); } || group=65534
    as=(setpriv --reuid="$owner" --regid="$group" --clear-groups --)
  fi
  for needed in "$3" "$2"; do
    [[ ! -e $needed ]] || "${as[@]}" test -r "$needed" -a -x "$needed" || {
      say_refusal "$installation is the installation of $name, who cannot reach $needed; run it from a copy that" \
        "$name may read, or as $name"
      exit 1
    }
  done
  # Root's own environment stays root's: what the scripts and the programs that they start read is kept. Of PATH, the
  # folders that the user may enter, where root's own would hide the machine's programs; a temporary folder only where
  # the user may make files in it.
  path=$("${as[@]}" bash -c 'IFS=:
    for folder in $1; do [[ $folder != /* || ! -x $folder ]] || echo -n "$folder:"; done' bash "${PATH-}")
  as+=(env -i PATH="${path%:}")
  [[ -z $giving_back ]] || give_back "$1" "$2" "$owner:$group" "$name" "${as[@]}"
  kept=(QMROOT="$1" QMSTAGE="$2" HOME="$home")
  [[ -z $account ]] || kept+=(USER="$name" LOGNAME="$name" SHELL="$shell")
  for variable in TERM LANG LANGUAGE TZ ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS $(compgen -v LC_); do
    [[ -z ${!variable+set} ]] || kept+=("$variable=${!variable}")
  done
  [[ -z ${TMPDIR-} ]] || ! "${as[@]}" test -w "$TMPDIR" -a -x "$TMPDIR" || kept+=(TMPDIR="$TMPDIR")
  cd /
  exec "${as[@]}" "${kept[@]}" "${@:3}"
}

# give_back ROOT STAGE OWNER:GROUP NAME COMMAND...
# What an earlier release's root left in the installation below ROOT goes to its user, NAME, whom COMMAND runs as: the
# files, each changed from the folder that holds it, so that no link is followed, also where a folder is moved
# meanwhile, and the job queue, which its user must have made, so that the stage's movejobqueue moves the jobs on it to
# a new queue that the user makes, by way of a file of the installation, which a move cut short leaves to the next. A file that has other links may be one of the machine's, and stays root's. It says
# so in one line. Nothing here goes through /dev/fd, which install needs /proc for, and says so only later.
give_back() {
  local root=$1 move=$2/sbin/movejobqueue ids=$3 name=$4 folder files=0 others='' said queue
  local -a as=("${@:5}")
  for folder in "$root/opt/Dizedared" "$root/QMboot"; do
    [[ -d $folder && ! -L $folder ]] || continue
    # find refuses -execdir with a relative folder on PATH.
    said=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin find "$folder" -user 0 \( -type d -o -links 1 \) \
      -execdir chown -h "$ids" -- {} + -printf x) || exit 1
    files=$((files + ${#said}))
    others+=$(find "$folder" -user 0 ! -type d -links +1 -printf ' %p')
  done
  # Root gives its queue to the user, who keeps its jobs in the installation before the queue goes, and makes its own.
  QMROOT=$root "$move" take || exit 1
  queue=$("${as[@]}" QMROOT="$root" "$move" make) || exit 1
  if ((files)) || [[ -n $queue ]]; then
    echo "install: gave back to $name what root had left in the installation: $files files${queue:+, and $queue}" >&2
  fi
  [[ -z $others ]] ||
    echo "install: these files of root's have other links, which may lie outside the installation, and stay" \
      "root's:$others" >&2
}
