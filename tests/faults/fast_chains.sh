# What a step leaves that ignores SIGTERM and forks the next of itself and ends, each in a session of its own, faster
# than a look goes through /proc, is gone once a build ends where its steps get no namespace: build-job's own walk ends
# it, and where build-job was killed, the next build's look by the mark. No build says that it ended all, or writes
# that nothing is left, while any of it runs. The namespaces are refused by a filter, as a container's refuses them. A
# tracer that refused them would make each call of build-job's some seventy times slower and leave the chain its speed,
# which no busy machine does: a walk reads what a process is before it signals it, and no walk keeps up with a chain
# that forks the next of itself in fewer such calls than that takes.
. "$FAULTS/common.sh"
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/etc)")
await "$job"

# The chain is told by its last argument, and writes the file once it runs. It holds a lock on the file that its last
# argument names from then on, which each link takes over from the one before, until the last of it has ended: a look
# at the lock misses no link, where pgrep misses one that lives for less than its look through /proc.
chain='$SIG{TERM} = "IGNORE"; open(my $l, ">>", $ARGV[2]); flock($l, 1); open(my $f, ">", $ARGV[1]); close $f;
while (1) { select(undef, undef, undef, $ARGV[0]); my $p = fork; exit if $p; setsid() if defined $p }'
tag=$PWD/chain
chain_runs() { ! flock -n "$tag" true; }
started=()
trap 'for _ in {1..10000}; do chain_runs || break; pkill -9 -f -- "$tag" || true; done
kill "${started[@]}" 2>/dev/null || true' EXIT
# A compiled chain's link lives for little more than its fork, some 100 us, and a script's for the better part of a
# millisecond.
chains=("perl -MPOSIX -e '$chain' 0.0001" "perl -MPOSIX -e '$chain' 0.001" "$(printf %q "$SUPPORT/fork-chain") 0")
names=("every 0.0001 s" "every 0.001 s" "compiled, without a pause")
for i in "${!chains[@]}"; do
  every=${names[i]}
  # By build-job's walk, as the step returns.
  rm -f ready
  wrap bin/jobfill "${chains[i]} '$PWD/ready' '$tag' &
until [ -e '$PWD/ready' ]; do sleep 0.01; done; exec \"\$real\" \"\$@\""
  status=0
  "$SUPPORT/refused-namespaces" build-job -j "$job" -t 1 -o 1 -m b 2>errors || status=$?
  unwrap_all
  if chain_runs; then
    echo "$every: the chain runs on after build-job ended $status" >&2
    cat errors >&2
    false
  fi
  ((status == 0)) || { cat errors >&2; false; }

  # By the next build's look, after a build-job that was killed.
  rm -f ready "$jobs/$job/nothing-left"
  wrap bin/jobfill "${chains[i]} '$PWD/ready' '$tag' & exec sleep 600"
  "$SUPPORT/refused-namespaces" build-job -j "$job" -t 1 -o 1 -m b 2>/dev/null &
  started+=($!)
  until [[ -e ready ]]; do sleep 0.01; done
  kill -9 $!
  if wait $!; then false; fi
  unwrap_all
  status=0
  build-job -j "$job" -t 1 -o 1 -m b 2>errors || status=$?
  if chain_runs; then
    echo "$every: the chain runs on after the look, and the build ended $status" >&2
    [[ ! -e $jobs/$job/nothing-left ]] || echo "and the folder says that nothing is left" >&2
    false
  fi
  ((status == 0)) || { cat errors >&2; false; }
  # Unless the look met another of the user's processes that it could not read, as among the machine's processes.
  if ! grep -q "^Passed over " errors; then [[ -e $jobs/$job/nothing-left ]]; fi
done
