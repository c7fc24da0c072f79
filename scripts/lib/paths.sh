# The one resolution of a path that the scripts and the programs share: the scripts ask the stage's judge of the way
# (judgeway), which resolves and judges as every program does, and keep no rule of their own.

# how_it_ended STATUS
# As a status that the shell gives: "was killed by SIGKILL", or "ended with status 3".
how_it_ended() {
  if (($1 > 128)) && kill -l "$1" >/dev/null 2>&1; then
    echo "was killed by SIG$(kill -l "$1")"
  else
    echo "ended with status $1"
  fi
}

# judge_way STAGE WORDS...
# What the judge of STAGE says to the words (src/tools/judgeway/judge_way.h); where it refuses, it says why in the
# words of the programs, after this script's name, and fails. One that is killed has no word of its own left: the
# script says how it ended.
judge_way() {
  local status=0
  "$1/sbin/judgeway" "${0##*/}" "${@:2}" || status=$?
  ((status <= 128)) || echo "${0##*/}: the judge of the way, $1/sbin/judgeway, $(how_it_ended "$status")" >&2
  return "$status"
}

# resolve_stage SPELLING
# Prints the one true path of the stage that SPELLING names (QMSTAGE), resolved by the judge that is staged there, the
# one program that a script runs before it knows its stage; where nothing is staged there, it says so and fails, and so
# where the spelling ends in a newline, which no `$(…)` that prints it keeps, and after which no judge is found.
resolve_stage() {
  if [[ $1 == *$'\n' ]]; then
    echo "${0##*/}: QMSTAGE $(printf %q "$1") ends in a newline, which is dropped wherever a command prints the path," \
      "\$(pwd) among them; name a folder without one" >&2
    return 1
  fi
  if [[ ! -x $1/sbin/judgeway && -x $1/sbin/repoupgrade ]]; then
    echo "${0##*/}: $1 is the stage of an earlier release, without the judge of the way (sbin/judgeway) that the" \
      "scripts ask; build this one with scripts/build" >&2
    return 1
  elif [[ ! -x $1/sbin/judgeway ]]; then
    echo "${0##*/}: nothing is built yet; run scripts/build first" >&2
    return 1
  fi
  judge_way "$1" path QMSTAGE "$1"
}

# resolve_path STAGE NAME SPELLING
# Prints the one true path of the spelling, as the programs resolve QMROOT: absolute, taken name by name, each link that
# is there followed, and `..` taking away the name before it, also where that is missing. Where that cannot be, it says
# why, as what NAME names, and fails: an empty spelling names no folder; a path that ends in a newline, which every
# `$(…)` that prints it drops, would name another folder there; and links that lead round name none.
resolve_path() { judge_way "$1" path "$2" "$3"; }

# resolve_root STAGE SPELLING
# Prints the root of the installation that QMROOT spelt so names, as the programs take it: nothing for an empty
# spelling, or one that resolves to /, which is the real installation, and otherwise the one true path (resolve_path).
resolve_root() { judge_way "$1" root "$2"; }
