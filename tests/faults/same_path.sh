# Another installation at the same path, in a container or a mount namespace of its own, has folders of the same names,
# and its processes are in our /proc. Our build of a job ends nothing of its build of the job of the same number.
. "$FAULTS/common.sh"
can_keep_mounts_apart "A second installation at the same path" || skip
# Root needs only a mount namespace of its own; anyone else needs a user namespace too.
way=(--mount)
((EUID == 0)) || way=(--map-root-user "${way[@]}")
make_tree own
load_tree own
programs=$QMROOT/opt/Dizedared
job=$(queue "$(recipe addPathname:/etc)")
await "$job"

# The other installation's var, with a copy of our repository, lies over ours in its namespace. Its fill waits for the
# lock that we hold, however long our build takes, and fails once it has it: we let go when we are done, or when we
# end, however we end.
mkdir -p other/jobs
sql ".backup other/Repository.db"
exec {held}>held
flock "$held"
wrap bin/jobfill '[ -z "${OTHER-}" ] || { echo $self >"$QMROOT/other.pid"; flock "$QMROOT/held" true; exit 1; }
exec "$real" "$@"'
OTHER=1 unshare "${way[@]}" sh -c 'mount --bind "$1" "$2" && exec build-job -j "$3" -t 1 -o 1 -m b' \
  sh "$PWD/other" "$programs/var" "$job" {held}>&- &
other=$!
fill=$(await_pid other.pid "$other")

# Ours takes its folder, and ends what carries its mark as each step returns.
build-job -j "$job" -t 1 -o 1 -m b
[[ $(<"/proc/$fill/comm") == jobfill ]]
exec {held}>&-
if wait "$other"; then false; fi
