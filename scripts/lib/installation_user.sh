# Whose an installation is, and how a script that root runs over another user's installation becomes that user before
# it starts anything, as runuser does: with the user's groups, ids and home, from /, and with only the environment
# that it needs. Root never runs a program that the user put there; it runs the stage's and the machine's.
. "${BASH_SOURCE[0]%/*}/paths.sh"

# installation_owner STAGE ROOT [SPELLING]
# Sets owner and group to the ids of the user whose installation the resolved ROOT names, and owner to nothing where
# ROOT is no folder yet, as the programs read them (installation::user() in src/common/installation_user.cpp), by
# asking the stage's judge: a link, a folder of another or one that others may write in, on the way from / or as
# SPELLING spelt it, is refused by name.
installation_owner() {
  local said
  said=$(judge_way "$1" owner "$2" ${3:+"$3"}) || return 1
  owner='' group=''
  [[ -z $said ]] || read -r owner group <<<"$said"
}

# make_installation_folder STAGE ROOT
# Makes the resolved ROOT where it is missing, folder by folder, as whoever runs the script, who then owns it, by the
# stage's judge (installation::make): what stands on the way otherwise is refused by name, before anything is made in it.
make_installation_folder() { judge_way "$1" make "$2" || exit 1; }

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

say_refusal() { echo "${0##*/}: $*" >&2; }

# Whether /proc shows the processes of this pid namespace: what follows the daemons and the builds by their ids needs
# it, and where /proc is an ancestor's, as unshare --pid leaves it, or missing, those ids are other processes' or none.
proc_shows_own_processes() { [[ /proc/self -ef /proc/$BASHPID ]]; }

# enter_installation [--giving-back] [--spelled SPELLING] ROOT STAGE SCRIPT [ARGUMENT...]
# A script's first step in the installation below the resolved ROOT, to which the way as SPELLING spelt it is judged.
# Run by root where another user's it is, it runs SCRIPT again from its start as that user; run by anybody else who is
# not that user, it refuses by name. With --giving-back, root first gives the user what root left there (give_back). The
# user's account gives the groups, the home and the shell, as a login of the user has them; a user that this machine
# does not know keeps the installation's group (nogroup for root's) and no others, and / for a home, the one folder that
# it surely may enter. Root's clone may lie where the user cannot look (in /root), and then the run as the user could
# neither start SCRIPT nor read STAGE: that is refused, naming the user, before anything is made.
enter_installation() {
  local giving_back='' spelled=''
  [[ $1 != --giving-back ]] || { giving_back=1 && shift; }
  [[ $1 != --spelled ]] || { spelled=$2 && shift 2; }
  local installation=$1/opt/Dizedared owner group account name home=/ shell='' as needed variable kept path
  installation_owner "$2" "$1" "$spelled" || exit 1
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
