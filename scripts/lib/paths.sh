# The one resolution of a path that the scripts and the programs share.

# resolve_path NAME SPELLING
# Prints the one true path of the spelling, as the programs resolve QMROOT: the path that `realpath -m` gives, absolute,
# each link that is there followed, and `..` taking away the name before it, also where that is missing. Where that
# cannot be, it says why, as what NAME names, and fails: a path that ends in a newline, which every `$(…)` that prints
# it drops, `$(pwd)` among them, would name another folder there; and links that lead round name none.
resolve_path() {
  local resolved part
  resolved=$(realpath -m -- "$2" && echo .) || return 1
  resolved=${resolved%$'\n.'}
  if [[ $resolved == *$'\n' ]]; then
    echo "${0##*/}: $1 $(printf %q "$resolved") ends in a newline, which is dropped wherever a command prints the" \
      "path, \$(pwd) among them; name a folder without one" >&2
    return 1
  fi
  # realpath -m keeps a link as it is spelled only where it gives up following it.
  part=$resolved
  while [[ -n $part ]]; do
    if [[ -L $part ]]; then
      echo "${0##*/}: $1 $(printf %q "$2") cannot be resolved: Too many levels of symbolic links" >&2
      return 1
    fi
    part=${part%/*}
  done
  printf '%s\n' "$resolved"
}
