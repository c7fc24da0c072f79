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
