# The one resolution of a path that the scripts and the programs share.

# resolve_path NAME SPELLING
# Prints the one true path of the spelling, as the programs resolve QMROOT: the path that `realpath -m` gives, absolute,
# taken name by name, each link that is there followed, and `..` taking away the name before it, also where that is
# missing. Where that cannot be, it says why, as what NAME names, and fails: an empty spelling names no folder; a path
# that ends in a newline, which every `$(…)` that prints it drops, `$(pwd)` among them, would name another folder there;
# and links that lead round, or more than the kernel follows, name none, also where a `..` after them would take them
# away again.
resolve_path() {
  local pending=$2 resolved= name target links=0
  # As many links as the kernel follows in one path before it gives up.
  local -r most_links_followed=40
  if [[ -z $pending ]]; then
    echo "${0##*/}: $1 is empty; name a folder" >&2
    return 1
  fi
  if [[ $pending != /* ]]; then
    resolved=$(pwd -P && echo .) || return 1
    resolved=${resolved%$'\n.'}
    [[ $resolved != / ]] || resolved=
  fi
  while [[ -n $pending ]]; do
    name=${pending#"${pending%%[!/]*}"}
    pending=${name#*/}
    [[ $pending != "$name" ]] || pending=
    name=${name%%/*}
    case $name in
    '' | .) continue ;;
    ..)
      resolved=${resolved%/*}
      continue
      ;;
    esac
    if [[ -L $resolved/$name ]] && target=$(readlink -- "$resolved/$name" && echo .); then
      if ((++links > most_links_followed)); then
        echo "${0##*/}: $1 $(printf %q "$2") cannot be resolved: Too many levels of symbolic links" >&2
        return 1
      fi
      target=${target%$'\n.'}
      [[ $target != /* ]] || resolved=
      pending=$target/$pending
    else
      resolved+=/$name
    fi
  done
  if [[ $resolved == *$'\n' ]]; then
    echo "${0##*/}: $1 $(printf %q "$resolved") ends in a newline, which is dropped wherever a command prints the" \
      "path, \$(pwd) among them; name a folder without one" >&2
    return 1
  fi
  printf '%s\n' "${resolved:-/}"
}

# job_queue_key
# The key of the job queue of the installation below $QMROOT, as the programs derive it (paths::jobQueueKey).
job_queue_key() {
  local key=0xED73D43B byte
  for byte in $(printf %s "$QMROOT" | od -An -v -tu1); do key=$((((key ^ byte) * 16777619) & 0xFFFFFFFF)); done
  printf '0x%08x' "$key"
}

# enter_installation ROOT STAGE SCRIPT [ARGUMENT...]
# A script's first step in the installation below the resolved ROOT, as every program's (src/common/installation_user.h):
# run by root where another user owns the installation's folder, ROOT/opt/Dizedared, or ROOT itself before that is
# made, it runs SCRIPT again from its start as that user, with the user's groups, so that all that it makes is the
# user's; run by anybody else who is not that user, it refuses by name. An account that this machine does not know
# keeps the folder's group and no others, and root's home. Root's clone may lie where the user cannot look (in /root), and then the run
# as the user could neither start SCRIPT nor read STAGE: that is refused, naming the user, before anything is made.
enter_installation() {
  local installation=$1/opt/Dizedared folder owner group account name as needed
  for folder in "$installation" "$1" ''; do [[ -z $folder || -e $folder ]] && break; done
  [[ -n $folder ]] || return 0
  # Not through a process substitution, which needs /dev/fd: install says later where /proc does not give it one.
  read -r owner group <<<"$(stat -Lc '%u %g' -- "$folder")"
  ((owner != EUID)) || return 0
  account=$(getent passwd "$owner") || account=''
  name=${account%%:*}
  name=${name:-user $owner}
  if ((EUID != 0)); then
    local whom="$name or as root"
    ((owner)) || whom=root
    echo "${0##*/}: $installation is the installation of $name; run it as $whom" >&2
    exit 1
  fi
  if [[ -n $account ]]; then
    # With the user's home, as a login of the user has it, where root's would be closed to the user.
    IFS=: read -r _ _ _ group _ HOME _ <<<"$account"
    export HOME
    as=(setpriv --reuid="$owner" --regid="$group" --init-groups --)
  else
    as=(setpriv --reuid="$owner" --regid="$group" --clear-groups --)
  fi
  for needed in "$3" "$2"; do
    [[ ! -e $needed ]] || "${as[@]}" test -r "$needed" -a -x "$needed" || {
      echo "${0##*/}: $installation is the installation of $name, who cannot reach $needed; run it from a copy that $name may" \
        "read, or as $name" >&2
      exit 1
    }
  done
  exec "${as[@]}" "${@:3}"
}
