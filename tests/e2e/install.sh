# The README's upgrade, run again over this sandbox. $1 says what is looked at: how it waits for a build that runs, or
# whether a program started meanwhile always finds a whole one.
# Each install ends within a bound well below the suite's own, and says what it waited for until then.
install=$0/../../scripts/install
bound=(timeout -s KILL 100)
program=$QMROOT/opt/Dizedared/bin/qmsh

# A build holds its job's folder while it runs, as build-job locks it.
waits() {
  mkdir "$jobs/3"
  exec {build}<"$jobs/3"
  flock "$build"
  local before said folder
  before=$(stat -c %i "$program")
  # It must not inherit the lock.
  exec {said}< <("${bound[@]}" "$install" 2>&1 >/dev/null {build}<&-)
  local installer=$!
  read -r -u "$said" line
  [[ $line == "install: waiting for the build of job 3 to end" ]]
  # Once it waits for the lock, nothing has been replaced.
  folder=$(stat -c %i "$jobs/3")
  eventually grep -qE "^[0-9]+: -> FLOCK .*:$folder " /proc/locks
  [[ $(stat -c %i "$program") == "$before" ]]
  exec {build}<&-
  wait "$installer"
  [[ $(stat -c %i "$program") != "$before" ]]
  cmp "$program" "$QMSTAGE/bin/qmsh"
}

# Each run replaces every program, and the loop starts one as often as it can meanwhile.
whole() {
  local expected runs=0 output
  expected=$("$program")
  # In a group of its own, so that a failure ends the run of install too.
  setsid bash -c 'for _ in 1 2 3 4 5; do timeout --foreground -s KILL 100 "$0" >/dev/null || exit; done' "$install" &
  local installer=$!
  set +x
  while kill -0 "$installer" 2>/dev/null; do
    output=$("$program" 2>&1) || true
    if [[ $output != "$expected" ]]; then
      echo "start $runs: ${output:0:200}" >&2
      kill -- -"$installer"
      wait "$installer" || true
      return 1
    fi
    ((++runs))
  done
  set -x
  wait "$installer"
  echo "$runs starts"
}

"$1"
