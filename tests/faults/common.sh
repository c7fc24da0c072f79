# What the tests of faults share, on top of tests/e2e/common.sh.
. "$FAULTS/mounts.sh"

# The repository of a second installation, in $PWD/spare, that no daemon holds open.
spare_var=spare/opt/Dizedared/var
in_spare() { QMROOT=$PWD/spare "$@"; }
spare_sql() { sqlite3 -bail "$spare_var/Repository.db" "$@"; }

# Makes it a copy of the sandbox's repository.
renew_spare() {
  mkdir -p "$spare_var"
  rm -f "$spare_var"/*
  sql ".backup $spare_var/Repository.db"
}

# make_tree DIR
# Many small files, and one of several fragments that does not compress.
make_tree() {
  mkdir -p "$1"/{etc,usr/share/{a,b}}
  seq 60 | split -l 1 - "$1/usr/share/a/"
  head -c 1200K /dev/urandom >"$1/usr/share/b/large"
  ln -s ../usr/share/b/large "$1/etc/link"
}

# import_with treeload|srcload DIR
# Into the spare repository.
import_with() {
  case $1 in
    treeload) load_package "$2" 1 --root="$2" --db="$spare_var/Repository.db" ;;
    srcload)
      find "$PWD/$2" >media.list
      in_spare srcload --importdir="$PWD/$2" --filelist=media.list --familyname=f --familyversion=1 \
        --familyarch=x86_64 --provenance=p --osname=linux
      ;;
  esac
}

# A hash of the paths and the contents in the spare repository.
stored_files() {
  spare_sql "SELECT hex(sha3_query('SELECT pathname, FileSize FROM dentries; SELECT FileId, FragNo, Data FROM inodes'))"
}

# import_undisturbed IMPORTER DIR
# Sets $nothing and $all to the stored files before and after.
import_undisturbed() {
  renew_spare
  nothing=$(stored_files)
  import_with "$@"
  all=$(stored_files)
}

# Prints the first write to be killed at, or the one after $1: they lie ever further apart.
next_write() { echo $((${1:-0} * 2 + 1)); }

# killed_at WRITE COMMAND...
# True if the command was killed, and false if it succeeded with fewer writes. Any other end fails the test.
killed_at() {
  local status=0
  LD_PRELOAD="$LD_PRELOAD $KILLER" KILL_AT_WRITE=$1 "${@:2}" || status=$?
  ((status == 0 || status == 128 + 9)) || exit 1
  ((status))
}

# open_to_others WHAT
# Skips the test, which runs programs as another user in folders that it makes and opens to that user, where that user
# may not enter the temporary folder: each folder from / down to it, as named and as its links lead, must let others
# search it. So a TMPDIR inside a home that is closed to others is named, not taken for a fault of the programs.
open_to_others() {
  local temporary=${TMPDIR:-/tmp} way step steps mode i
  [[ $temporary == /* ]] || temporary=$PWD/$temporary
  for way in "$temporary" "$(realpath -e -- "$temporary")"; do
    steps=("$way")
    while [[ ${steps[-1]} != / ]]; do steps+=("$(dirname -- "${steps[-1]}")"); done
    for ((i = ${#steps[@]} - 1; i >= 0; --i)); do
      step=${steps[i]}
      mode=$(stat -L -c %a -- "$step") || continue
      ((8#$mode & 1)) || {
        echo "$1 needs a temporary folder that other users may enter: $step may not be entered by other users" >&2
        skip
      }
    done
  done
}

# What runs a build-job whose steps the kernel gives no process-id namespace of their own. LeakSanitizer cannot look at
# a process that is traced.
without_namespace=(env ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null -e inject=clone:error=EPERM)

# wrap PROGRAM SCRIPT
# Puts the script in the place of the installation's program, which it finds as $real. A step runs in a process-id
# namespace of its own, with a /proc of its own, where ids are not the test's: the script names itself as $self and its
# parent as $parent, each by its id in the namespace and the namespace, and await_pid finds the process that it names.
wrap() {
  local real programs=$QMROOT/opt/Dizedared
  # A program wrapped twice would run itself for ever, each time starting what the script starts.
  if [[ ! -L $programs/$1 ]]; then
    echo "wrap: $1 is wrapped already" >&2
    return 1
  fi
  real=$(readlink -f "$programs/$1")
  rm "$programs/$1"
  printf '#!/bin/sh\nreal=%q\n%s\n%s\n' "$real" "$ids_seen_by_the_test" "$2" >"$programs/$1"
  chmod +x "$programs/$1"
  # Each program that is wrapped, after what it is a link to.
  unwrap+=("$real" "$programs/$1")
}
unwrap_all() {
  local i
  for ((i = 0; i < ${#unwrap[@]}; i += 2)); do ln -sf "${unwrap[i]}" "${unwrap[i + 1]}"; done
  unwrap=()
}
unwrap=()
ids_seen_by_the_test='space=$(readlink /proc/self/ns/pid); self="$$ $space"; parent="$PPID $space"'

# await_written FILE [BUILD]
# Waits until a wrapped program has written the file. Fails if the build that runs the program ends first.
await_written() {
  until [[ -s $1 ]]; do
    [[ -z ${2-} ]] || kill -0 "$2"
    sleep 0.01
  done
}

# await_pid FILE [BUILD]
# Prints the id, as the test sees it, of the process that a wrapped program names in the file, as "ID NAMESPACE".
# Fails if the build that runs the program ends first, or if the process has ended.
await_pid() {
  await_written "$@"
  local own space pid
  read -r own space <"$1"
  # The last of a process's ids is the one that it knows itself by.
  for pid in $(grep -s "^NSpid:.*[[:space:]]$own\$" /proc/[0-9]*/status | cut -d/ -f3); do
    [[ $(readlink "/proc/$pid/ns/pid") != "$space" ]] || {
      echo "$pid"
      return 0
    }
  done 2>/dev/null
  echo "No process has the id $own in $space" >&2
  false
}

# own_id PID
# The id by which the process knows itself, in the namespace of its step.
own_id() { awk '/^NSpid:/ { print $NF }' "/proc/$1/status"; }

# ancestor_named PID NAME
# A process between that ends meanwhile, as a step's shell does once it has started what it leaves, gives its children
# to the one above it: the walk then begins again, for as long as PID runs.
ancestor_named() {
  local pid=$1 name
  while :; do
    name=$(cat "/proc/$pid/comm" 2>/dev/null) || name=
    [[ $name != "$2" ]] || break
    pid=$(parent_of "$pid" 2>/dev/null) || pid=
    if [[ -z $pid || $pid == 0 ]]; then
      kill -0 "$1" || return 1
      pid=$1
    fi
  done
  echo "$pid"
}

# of_the_build JOB
# The processes that work in the job's folder, as every one of its build does. A process that has ended has no folder.
of_the_build() {
  local folder=$jobs/$1
  find /proc/[0-9]*/cwd -maxdepth 0 \( -lname "$folder" -o -lname "$folder/*" \) 2>/dev/null | cut -d/ -f3 || true
}

parent_of() { sed 's/.*) . \([0-9]*\) .*/\1/' "/proc/$1/stat"; }

# gone_soon PID...
# Whether the processes have ended within 1 s.
gone_soon() {
  local try pid
  for ((try = 0; try < 100; ++try)); do
    for pid; do
      [[ ! -e /proc/$pid || $(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null) == Z ]] || {
        sleep 0.01
        continue 2
      }
    done
    return 0
  done
  false
}

# A bound of the programs begins at a moment that the test sees or that a wrapped step writes (`date +%s%6N`), never
# at the queueing or the start of a build, which a loaded machine stretches without bound. What follows the bound
# (a look through /proc, a commit, a call to the service) takes its room on top: seconds, at twice the cores beside a
# second run of the tests.
loaded=5

# now
# The moment, in microseconds since the epoch.
now() { echo "${EPOCHREALTIME//[!0-9]/}"; }

# in_time SECONDS SINCE [UNTIL]
# Whether no more than so many seconds, and the room of a loaded machine, have passed since the moment, until now or
# until the second moment.
in_time() { ((${3:-$(now)} - $2 <= ($1 + loaded) * 1000000)); }

# within SECONDS SINCE COMMAND...
# Runs the command until it succeeds, for so many seconds after the moment at the most, and the room of a loaded
# machine.
within() {
  until "${@:3}"; do
    in_time "$1" "$2" || return 1
    sleep 0.01
  done
}

# failed JOB
# Whether the last build of the job has recorded an error.
failed() { [[ $(qmsh print jobstatus --jobid="$1" 2>&1) == *"Job $1 error at "* ]]; }
