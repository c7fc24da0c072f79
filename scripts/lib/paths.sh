# The one resolution of a path that the scripts and the programs share.

# resolve_path NAME SPELLING
# Prints the one true path of the spelling, as the programs resolve QMROOT: the path that `realpath -m` gives, absolute,
# taken name by name, each link that is there followed, and `..` taking away the name before it, also where that is
# missing. Where that cannot be, it says why, as what NAME names, and fails: an empty spelling names no folder; a path
# that ends in a newline, which every `$(…)` that prints it drops, `$(pwd)` among them, would name another folder there;
# and links that lead round, or more than the kernel follows, name none, also where a `..` after them would take them
# away again.
resolve_path() {
  walk_path "$@" || return
  printf '%s\n' "$walked_to"
}

# walk_path NAME SPELLING
# Resolves the spelling as resolve_path does, into walked_to, and keeps what it met on the way, as the programs keep it
# (paths::resolve in src/common/paths.cpp): the folders that it went into, in met_folders, and the links that it
# followed, in met_links, each with the folder that holds it in met_link_folders and where it leads, resolved as the
# rest is, in met_link_ends.
walk_path() {
  local pending=$2 resolved= name target links=0 left leading=()
  # As many links as the kernel follows in one path before it gives up.
  local -r most_links_followed=40
  walked_to='' met_folders=() met_links=() met_link_folders=() met_link_ends=()
  if [[ -z $pending ]]; then
    echo "${0##*/}: $1 is empty; name a folder" >&2
    return 1
  fi
  if [[ $pending != /* ]]; then
    resolved=$(pwd -P && echo .) || return 1
    resolved=${resolved%$'\n.'}
    [[ $resolved != / ]] || resolved=
  fi
  while :; do
    # A link whose text has been taken, down to what was left after it, leads where the resolution now stands.
    left=${pending#"${pending%%[!/]*}"}
    while ((${#leading[@]})) && ((${#left} <= ${leading[-1]#* })); do
      met_link_ends[${leading[-1]%% *}]=${resolved:-/}
      unset 'leading[-1]'
    done
    [[ -n $pending ]] || break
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
      met_links+=("$resolved/$name")
      met_link_folders+=("${resolved:-/}")
      met_link_ends+=('')
      left=${pending#"${pending%%[!/]*}"}
      leading+=("$((${#met_links[@]} - 1)) ${#left}")
      [[ $target != /* ]] || resolved=
      pending=$target/$pending
    else
      [[ -L $resolved/$name || ! -d $resolved/$name ]] || met_folders+=("$resolved/$name")
      resolved+=/$name
    fi
  done
  if [[ $resolved == *$'\n' ]]; then
    echo "${0##*/}: $1 $(printf %q "$resolved") ends in a newline, which is dropped wherever a command prints the" \
      "path, \$(pwd) among them; name a folder without one" >&2
    return 1
  fi
  walked_to=${resolved:-/}
}

# resolve_root SPELLING
# Prints the root of the installation that QMROOT spelt so names, as the programs take it: nothing for an empty
# spelling, or one that resolves to /, which is the real installation, and otherwise the one true path (resolve_path).
# Where it cannot be resolved, it says why and fails.
resolve_root() {
  local root
  [[ -n $1 ]] || return 0
  root=$(resolve_path QMROOT "$1") || return
  [[ $root == / ]] || printf '%s\n' "$root"
}
