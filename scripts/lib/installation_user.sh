# Whose an installation is, and how a script that root runs over another user's installation becomes that user before
# it starts anything, as runuser does: with the user's groups, ids and home, from /, and with only the environment
# that it needs. Root never runs a program that the user put there; it runs the stage's and the machine's.
. "${BASH_SOURCE[0]%/*}/paths.sh"

# unmapped_here UID [group]
# Whether the kernel shows UID (or with group, the group's id) as the id that stands for one whom our namespace of users
# does not map, as root's folders show in a namespace that maps its own user alone. Whose such a folder is cannot be
# told here; whoever made the namespace looked at the way from outside it. Where /proc shows no map of ours, as one of
# another namespace of process ids does not, nothing tells the two apart, and the id is a user's. The programs take it
# alike (installation_user.cpp).
unmapped_here() {
  local overflow map inner outer count kind=uid
  [[ ${2-} != group ]] || kind=gid
  read -r overflow 2>/dev/null </proc/sys/kernel/overflow$kind || return 1
  (($1 == overflow)) || return 1
  map=$(cat /proc/self/${kind}_map 2>/dev/null) || return 1
  while read -r inner outer count; do
    (($1 >= inner && $1 - inner < count)) && return 1
  done <<<"$map"
  return 0
}

# other_writers MODE GID UID
# Prints who besides the owner, UID, may write in a folder of that octal MODE and group, and so put another in the place
# of what is in it, and fails where nobody may, or where the sticky bit leaves each entry to its owner. A group's members
# write as others do, unless the group has no member but the owner, by any of the owner's names: those that its entry
# names and those whose own group it is. One whose members cannot be read counts as others. The programs take it alike
# (installation_user.cpp).
other_writers() {
  local entry member account uid gid
  ((8#$1 & 8#1000)) && return 1
  ((8#$1 & 8#2)) && echo everybody && return
  ((8#$1 & 8#20)) || return 1
  ! unmapped_here "$2" group || return 1
  entry=$(getent group "$2") || { echo "group $2, whose members cannot be read," && return; }
  local -a members=()
  IFS=, read -r -a members <<<"${entry##*:}"
  for member in "${members[@]}"; do
    IFS=: read -r _ _ uid _ < <(getent passwd "$member") && ((uid == $3)) ||
      { echo "group ${entry%%:*}, with $member in it," && return; }
  done
  while IFS=: read -r account _ uid gid _; do
    ((gid != $2 || uid == $3)) || { echo "group ${entry%%:*}, with $account in it," && return; }
  done < <(getent passwd)
  return 1
}

# check_spelled_way SPELLING ROOT OWNER
# Judges every link and folder that SPELLING met on its way to the resolved ROOT, the installation of the user of id
# OWNER, before anything is made there, as the programs judge them (checkSpelledWay in src/common/installation_user.cpp):
# whoever made a link there, or may change a folder there, chose where the way leads. A link of root's in a folder of
# root's is followed, and one of OWNER's where all it leads to is OWNER's; in a folder with the sticky bit, only root's,
# the folder owner's and the caller's own. A folder must be root's or OWNER's, and nobody else may write in it without
# the sticky bit. Anything else is refused by name, with the advice to name the installation by its own path, and so
# is a spelling that now leads elsewhere than to ROOT.
check_spelled_way() {
  local spelling=$1 root=${2:-/} owner=$3 at info uid gid mode kind folder folder_owner folder_mode maker end why whose
  local writers
  walk_path QMROOT "$spelling" || return 1
  local -r advice="; name the installation by its own path, $root"
  # What is judged is the way to the ROOT that was resolved before: where the spelling leads elsewhere now, a link on it
  # was changed meanwhile, and what this walk met is not what that one followed.
  if [[ $walked_to != "$root" ]]; then
    say_refusal "$spelling changed as the way to it was followed$advice"
    return 1
  fi
  whose=$(user_named "$owner")
  for ((at = 0; at < ${#met_links[@]}; ++at)); do
    why=''
    info=$(stat -c '%u %a %F' -- "${met_links[at]}" "${met_link_folders[at]}" 2>/dev/null) || info=''
    { read -r maker _ kind && read -r folder_owner folder_mode _; } <<<"$info" || true
    if [[ $kind != 'symbolic link' || -z $folder_mode ]]; then
      say_refusal "${met_links[at]} changed as the way to it was followed$advice"
      return 1
    fi
    folder=${met_link_folders[at]}
    if unmapped_here "$maker"; then
      continue
    elif ((8#$folder_mode & 8#1000 && maker != 0 && maker != folder_owner && maker != EUID)); then
      why="in $folder, where anybody may make a link, only those of root's"
      ((folder_owner == 0)) || why+=" and of $(user_named "$folder_owner")'s"
      why+=" are followed"
    elif ((maker == 0)); then
      ((folder_owner == 0)) || unmapped_here "$folder_owner" ||
        why="it lies in a folder of $(user_named "$folder_owner")'s, who could put another in its place"
    elif ((maker != owner)); then
      why="on the way to the installation of $whose only links of root's and of $whose's are followed"
      ((owner)) || why="on the way to an installation of root's only root's links are followed"
    elif end=$(stat -c %u -- "${met_link_ends[at]}" 2>/dev/null) && ((end != owner)) && ! unmapped_here "$end"; then
      why="what it leads to is $(user_named "$end")'s, not $whose's"
    fi
    [[ -z $why ]] && continue
    say_refusal "${met_links[at]} is a link of $(user_named "$maker") to ${met_link_ends[at]}, and $why$advice"
    return 1
  done
  for folder in "${met_folders[@]}"; do
    info=$(stat -c '%u %g %a %F' -- "$folder" 2>/dev/null) || info=''
    read -r uid gid mode kind <<<"$info" || true
    if [[ $kind != directory ]]; then
      say_refusal "$folder changed as the way to it was followed$advice"
      return 1
    fi
    if ((uid != 0 && uid != owner)) && ! unmapped_here "$uid"; then
      say_refusal "$folder, on the way to $spelling, is the folder of $(user_named "$uid"), who could change where" \
        "that leads$advice"
      return 1
    fi
    writers=$(other_writers "$mode" "$gid" "$uid") || continue
    say_refusal "$folder, on the way to $spelling, is a folder in which $writers may write without the sticky bit," \
      "who could change where that leads$advice"
    return 1
  done
}

# installation_owner ROOT [SPELLING]
# Sets owner and group to the ids of the user whose installation the resolved ROOT names, and owner to nothing where
# ROOT is no folder yet. It reads them as the programs do (installation::user() in src/common/installation_user.cpp):
# the user owns ROOT/opt/Dizedared, or ROOT itself before that is made, and it is read from / down without following a
# link. A link on the way, a folder of anybody but root, that user or one whom our namespace of users does not map, or
# one in which everybody may write without the sticky bit, where others could put another in its place, is refused by
# name, and so is a folder that the caller may not look at; before ROOT is made, the way to it is read for the caller,
# who would make it. Each folder's owner is taken as it is seen, and each is looked at only once the one above it has
# passed, which nobody else may then change, so that one put in another's place meanwhile leaves a way that is refused.
# With SPELLING, the way as it was spelled to ROOT is judged too (check_spelled_way).
installation_owner() {
  local root=$1 rest=${1#/} path='' way=(/) seen=() info uid gid mode kind at made=1 whose writers
  owner='' group=''
  while [[ -n $rest ]]; do
    path+=/${rest%%/*}
    way+=("$path")
    [[ $rest == */* ]] && rest=${rest#*/} || rest=''
  done
  local -r root_at=$((${#way[@]} - 1))
  way+=("$root/opt" "$root/opt/Dizedared")
  for ((at = 0; at < ${#way[@]}; ++at)); do
    if ! info=$(stat -c '%u %g %a %F' -- "${way[at]}" 2>/dev/null); then
      ((at == 0)) || [[ -x ${way[at - 1]} ]] || {
        say_refusal "${way[at]} cannot be looked at by $(user_named "$EUID"), since ${way[at - 1]} is closed to it;" \
          "it is the folder of $(user_named "${seen[at - 1]%% *}")"
        return 1
      }
      break
    fi
    read -r uid gid mode kind <<<"$info"
    if [[ $kind == 'symbolic link' ]]; then
      say_refusal "${way[at]} is a link, which no installation's folder may be; put the folder itself there"
      return 1
    fi
    if [[ $kind != directory ]]; then
      # What stands at the root or above it, as a file, names no installation, and what is made there says so.
      ((at <= root_at)) && break
      say_refusal "${way[at]} is not a folder"
      return 1
    fi
    seen+=("$uid $gid $mode ${way[at]}")
  done
  # Before the first install, the root is the folder whose owner the installation is; before the root is made, the
  # caller would make it.
  if ((${#seen[@]} == ${#way[@]})); then
    read -r owner group _ <<<"${seen[-1]}"
  elif ((${#seen[@]} > root_at)); then
    read -r owner group _ <<<"${seen[root_at]}"
  else
    made=''
  fi
  whose=$(user_named "${owner:-$EUID}")
  for ((at = 0; at < ${#seen[@]}; ++at)); do
    read -r uid _ mode info <<<"${seen[at]}"
    ((uid == 0 || uid == ${owner:-$EUID})) || unmapped_here "$uid" && continue
    if [[ -z $made ]]; then
      say_refusal "$info is the folder of $(user_named "$uid"), who could put another in the place of $root once it" \
        "is made; make $root as $(user_named "$uid"), or name one in a folder of $whose's"
    elif ((at >= root_at)); then
      say_refusal "$info is the folder of $(user_named "$uid"), who could put another in the place of the" \
        "installation of $whose; give it to $whose"
    else
      say_refusal "$info is the folder of $(user_named "$uid"), who could put another in the place of the" \
        "installation of $whose; move the installation into a folder of $whose's, or give it to $(user_named "$uid")"
    fi
    return 1
  done
  # Where others may write, they may move what is there, unless the sticky bit leaves that to its owner.
  for info in "${seen[@]}"; do
    read -r uid gid mode info <<<"$info"
    writers=$(other_writers "$mode" "$gid" "$uid") || continue
    if [[ $writers == everybody ]]; then
      say_refusal "$info, in which everybody may write, is a folder where anybody could put another in the place of" \
        "the installation of $whose; take the right to write from others, or give the folder the sticky bit"
    else
      say_refusal "$info, in which $writers may write, is a folder where they could put another in the place of the" \
        "installation of $whose; take the right to write from the group, or give the folder the sticky bit"
    fi
    return 1
  done
  [[ -z ${2-} ]] || check_spelled_way "$2" "$root" "${owner:-$EUID}"
}

# make_installation_folder ROOT
# Makes the resolved ROOT where it is missing, folder by folder, as whoever runs the script, who then owns it. Each
# folder is made by mkdir, which makes nothing through a link that another user put in its place since the way was
# read, and is gone into only once it is root's, the caller's or an unmapped user's, which nobody else may then move;
# what stands there otherwise is refused by name, as installation_owner refuses it, before anything is made in it.
make_installation_folder() {
  local path='' rest=${1#/} info said=''
  while [[ -n $rest ]]; do
    path+=/${rest%%/*}
    [[ $rest == */* ]] && rest=${rest#*/} || rest=''
    info=$(stat -c '%u %F' -- "$path" 2>/dev/null) || said=$(mkdir -- "$path" 2>&1) || true
    info=$(stat -c '%u %F' -- "$path" 2>/dev/null) || {
      say_refusal "${said:-cannot make $path}"
      exit 1
    }
    [[ $info == *' directory' ]] && { ((${info%% *} == 0 || ${info%% *} == EUID)) || unmapped_here "${info%% *}"; } &&
      continue
    installation_owner "$1" || exit 1
    say_refusal "cannot make $path, where $(user_named "${info%% *}") has put another thing since it was looked at"
    exit 1
  done
  installation_owner "$1" || exit 1
  ((owner == EUID)) && return
  say_refusal "$1/opt/Dizedared was made by $(user_named "$owner") as it was looked at; run it as $(user_named "$owner")"
  exit 1
}

# may_lock PATH
# Whether the lock at PATH may be opened, as a shell's redirection opens it, following and waiting on what stands in its
# place: a link, a folder, a FIFO, a socket or a device there is refused by name, as the programs refuse it. Only for a
# folder in which nobody but the caller and root may make or move anything.
may_lock() {
  local kind=''
  if [[ -L $1 ]]; then
    kind='a link'
  elif [[ -e $1 && ! -f $1 ]]; then
    case $(stat -c %F -- "$1") in
    directory) kind='a folder' ;;
    fifo) kind='a FIFO' ;;
    socket) kind='a socket' ;;
    'character special file') kind='a character device' ;;
    'block special file') kind='a block device' ;;
    *) kind='a special file' ;;
    esac
  fi
  [[ -n $kind ]] || return 0
  say_refusal "cannot lock $1, which is $kind, not a file; remove it"
  return 1
}

# user_named UID
# The account's name, or "user UID" where this machine knows none; root is root, whatever the accounts call it.
user_named() {
  local account
  ((${1} != 0)) || { echo root && return; }
  account=$(getent passwd "$1") && echo "${account%%:*}" || echo "user $1"
}

say_refusal() { echo "${0##*/}: $*" >&2; }

# Whether /proc shows the processes of this pid namespace: what follows the daemons and the builds by their ids needs
# it, and where /proc is an ancestor's, as unshare --pid leaves it, or missing, those ids are other processes' or none.
proc_shows_own_processes() { [[ /proc/self -ef /proc/$BASHPID ]]; }

# enter_installation [--giving-back] [--spelled SPELLING] ROOT STAGE SCRIPT [ARGUMENT...]
# A script's first step in the installation below the resolved ROOT, to which the way as SPELLING spelt it is judged. Run by root where another user's it is, it runs
# SCRIPT again from its start as that user; run by anybody else who is not that user, it refuses by name. With
# --giving-back, root first gives the user what root left there (give_back). The user's account gives the groups, the
# home and the shell, as a login of the user has them; a user that this machine does not know keeps the installation's
# group (nogroup for root's) and no others, and / for a home, the one folder that it surely may enter. Root's clone may
# lie where the user cannot look (in /root), and then the run as the user could neither start SCRIPT nor read STAGE:
# that is refused, naming the user, before anything is made.
enter_installation() {
  local giving_back='' spelled=''
  [[ $1 != --giving-back ]] || { giving_back=1 && shift; }
  [[ $1 != --spelled ]] || { spelled=$2 && shift 2; }
  local installation=$1/opt/Dizedared owner group account name home=/ shell='' as needed variable kept path
  installation_owner "$1" "$spelled" || exit 1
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
  # the user may make files in it. The look at PATH runs with nothing of root's environment either: a shell without
  # SHELL asks the accounts for the user's, through whatever root's environment loads for that.
  path=$("${as[@]}" env -i bash -c 'IFS=:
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
# files, which the stage's giveback changes only through what it opened from / down without following a link, looked
# at, and found still that user's installation, so that a link or a folder put anywhere on the way meanwhile gives
# nothing outside it; and the job queue, which its user must have made, so that the stage's movejobqueue moves the jobs
# on it to a new queue that the user makes, by way of a file of the installation, which a move cut short leaves to the
# next. What giveback leaves root's (a device, a FIFO, a socket, a file with other links or on another mount, an
# immutable or append-only one) is named in a line of its own, and so are the jobs' images that it took root's devices
# out of, and the names of devices with other links that it removed. What it did is said as soon as it has ended,
# however it ended, before the queue moves or fails to: what it changed stays changed, and a signal that comes
# meanwhile ends install once that is said. Nothing here goes through /dev/fd, which install needs /proc for, and says
# so only later.
give_back() {
  local root=$1 move=$2/sbin/movejobqueue name=$4 said gave=0 files='' kept='' cleared='' unlinked='' queue given=''
  local traps signal
  local -a as=("${@:5}") ending noted=()
  # Every signal that would end install meanwhile is noted instead; one that install ignores, as it may have been
  # started to, or handles already keeps its way.
  traps=$'\n'$(trap -p)$'\n'
  read -r -a ending <<<"$(ending_signals)"
  for signal in "${ending[@]}"; do
    [[ $traps != *" $signal"$'\n'* ]] || continue
    # shellcheck disable=SC2064
    trap "given=$signal" "$signal"
    noted+=("$signal")
  done
  # The root goes as it was resolved, not in QMROOT, which a program resolves again.
  said=$(QMROOT='' "$2/sbin/giveback" "$root" "${3%:*}" "${3#*:}") || gave=$?
  { IFS= read -r files && IFS= read -r kept && IFS= read -r cleared && IFS= read -r unlinked; } <<<"$said" || true
  [[ -z $files || $files == '0 files' ]] ||
    say "install: gave back to $name what root had left in the installation: $files"
  [[ -z $cleared ]] ||
    say "install: removed root's devices from the images of jobs, which root's builds had made and the next build" \
      "of each job makes again: $cleared"
  [[ -z $unlinked ]] ||
    say "install: removed from the installation these names of devices that have other links, which stay as they" \
      "are, since another may lie outside the installation: $unlinked"
  [[ -z $kept ]] ||
    say "install: these of root's stay root's, since a device, a FIFO or a socket gives more than what it holds, a" \
      "file with other links or on another mount may lie outside the installation, and an immutable or append-only" \
      "one may not be given: $kept"
  # Killed, giveback says nothing, nor does the shell of a command's substitution.
  [[ -n $files ]] || ((gave <= 128)) ||
    say "install: giveback $(how_it_ended "$gave") before it said what it had given back to $name, which stays" \
      "given; run install again"
  ((${#noted[@]} == 0)) || trap - "${noted[@]}"
  # A signal that the shell takes for itself, such as SIGQUIT, ends install all the same.
  [[ -z $given ]] || { kill -s "$given" $$ && exit $((128 + $(kill -l "$given"))); }
  ((gave == 0)) || exit 1
  # Root gives its queue to the user, who keeps its jobs in the installation before the queue goes, and makes its own.
  if ! QMROOT=$root "$move" take || ! queue=$("${as[@]}" QMROOT="$root" "$move" make); then
    say "install: the job queue has not moved to $name, so nothing of this release was installed; run install" \
      "again once what kept it has ended"
    exit 1
  fi
  [[ -z $queue ]] || say "install: gave back to $name $queue"
}
