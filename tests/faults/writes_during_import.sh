# An import is paused at each of its waits for the disk in turn, while another program writes without waiting for a
# lock, as the shell of SQLite does. The wait that brings the run to the disk must leave the lock free.
. "$FAULTS/common.sh"
make_tree own

is_paused() { [[ $(ps -o stat= --ppid "$run") == T* ]]; }
trap 'if is_paused; then kill -9 $(ps -o pid= --ppid "$run"); fi' EXIT

# import_paused_at SYNC IMPORTER DIR
# Into a new spare repository. Sets $paused to whether the import reached that sync, and $wrote to whether the other
# program's row went in meanwhile.
import_paused_at() {
  renew_spare
  LD_PRELOAD="$LD_PRELOAD $KILLER" KILL_AT_SYNC=$1 KILL_SIGNAL=$(kill -l STOP) import_with "${@:2}" >/dev/null &
  # The importer is the one child of the shell that runs the function.
  run=$!
  until is_paused || ! kill -0 $run 2>/dev/null; do sleep 0.01; done
  paused=false wrote=false
  if is_paused; then
    paused=true
    if spare_sql "INSERT INTO roles(name) VALUES('beside')"; then wrote=true; fi
    kill -CONT $(ps -o pid= --ppid $run)
  fi
  wait $run
  [[ $(stored_files) == "$all" ]]
  [[ $(spare_sql "SELECT count(*) FROM roles WHERE name = 'beside'") == $($wrote && echo 1 || echo 0) ]]
}

for importer in treeload srcload; do
  import_undisturbed $importer own
  sync=0 free=0
  while true; do
    import_paused_at $((++sync)) $importer own
    if ! $paused; then break; fi
    if $wrote; then ((++free)); fi
  done
  # The others are the start of a new log, and the last checkpoint of a program that closes the repository alone.
  ((free == 1))
done
