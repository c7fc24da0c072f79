# A build's processes are the tree that it started. It ends what its steps leave, however they name themselves and
# whichever of their threads lives; it neither waits for nor signals a process outside the tree, also one of its own
# user held inside an exec; and a fork bomb or chains that fork at full speed end with their step.
. "$FAULTS/common.sh"
make_tree own
load_tree own
job=$(queue "$(recipe addPathname:/usr addPathname:/etc)")
await "$job"
build() { build-job -j "$job" -t 1 -o 1 -m b; }

# alive PID
# Whether the process runs, also while a thread other than its first does.
alive() {
  [[ -e /proc/$1 ]] && awk '/^State:/ { zombie = $2 == "Z" } /^Threads:/ { threads = $2 }
    END { exit !(!zombie || threads > 1) }' "/proc/$1/status" 2>/dev/null
}

# What a step leaves in the background is ended with the step: one that names itself anew over its environment, and one
# whose main thread has ended while another writes on. The fill goes on once the test has found the leftover.
wrap bin/jobfill 'sh "$QMROOT/leftover" & until [ -e "$QMROOT/found" ]; do sleep 0.01; done; "$real" "$@"'
leftovers=(
  "perl -e '\$0 = \"renamed worker\"; sleep 600'"
  "$(printf '%q %q' "$SUPPORT/lone-thread" "$PWD/written")"
)
for leftover in "${leftovers[@]}"; do
  rm -f left found
  echo "echo \$\$ \$(readlink /proc/self/ns/pid) >\"\$QMROOT/left\"; exec $leftover" >leftover
  build &
  left=$(await_pid left $!)
  touch found
  wait $!
  if alive "$left"; then
    echo "outlived its build: $leftover" >&2
    false
  fi
done
unwrap_all

# A step sees itself in /proc by the id that it knows itself by, as a program that looks at its own threads there
# needs; and that /proc reaches none of the test's mounts, even where the step's copies of them are shared with ours.
# Only root can share ours: for anyone else, they are slaves in the step's user namespace anyway.
((EUID != 0)) || mount --make-shared /proc
proc_mounts() { grep -c ' - proc ' /proc/self/mountinfo; }
mounted=$(proc_mounts)
wrap bin/jobfill 'read -r pid _ </proc/self/stat
[ "$pid" = $$ ] || { echo "/proc/self is process $pid, not $$" >&2; exit 1; }
exec "$real" "$@"'
build
[[ $(proc_mounts) == "$mounted" ]]
unwrap_all
# Where the kernel refuses that mount, the step still runs in a namespace of its own, and the log says so once.
# LeakSanitizer cannot look at a process that is traced.
wrap bin/jobfill 'readlink /proc/self/ns/pid >"$QMROOT/space"; exec "$real" "$@"'
env ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -f -qq -o /dev/null -e inject=mount:error=EPERM \
  build-job -j "$job" -t 1 -o 1 -m b
[[ $(<space) != "$(readlink /proc/self/ns/pid)" ]]
[[ $(grep -c "The steps see the host's /proc" "$jobs/$job/build.log") == 1 ]]
unwrap_all

# A process of the build's user, and of no build, held inside an exec of a program whose file system does not answer.
# The build neither waits for it nor signals it. Its file system must show nowhere else, which only a / that is a mount
# can promise: in a chroot, the mounts of the test's namespace may still be shared with the machine's.
if ((EUID != 0)) || [[ ! -c /dev/fuse ]] || ! mountpoint -q /; then
  echo "No process can be held inside an exec here, which takes root, /dev/fuse and a / that is a mount:" \
    "that case is passed over." >&2
else
  mkdir held
  "$SUPPORT/held-exec" "$PWD/held" /bin/sleep >said &
  server=$!
  eventually grep -qx ready said
  held/program 600 &
  inside=$!
  until grep -qx held said; do sleep 0.01; done
  build
  [[ $(</proc/$inside/wchan) == request_wait_answer ]]
  kill -9 "$inside"
  kill "$server"
  wait "$server" || true
  umount -l held || true
fi

# A fork bomb bounded by the limit of processes, and eight chains of processes that each start the next and end, which
# ignore SIGTERM: the build ends, nothing of them is left, and the reaper stops. Root's limit holds only for another
# user, which it runs them as. Both with a namespace for the step and without, where build-job finds them by the tree.
runner=()
if ((EUID == 0)); then
  account=61001
  while getent passwd $account >/dev/null || getent group $account >/dev/null; do ((++account)); done
  runner=(setpriv --reuid=$account --regid=$account --clear-groups)
fi
loads=(
  'b() { b | b & }; b'
  'trap "" TERM; chain() { chain & }; for i in 1 2 3 4 5 6 7 8; do chain & done'
)
# The step goes on once they run, and a moment more.
for load in "${loads[@]}"; do
  printf '%s\n' "${runner[*]} bash -c 'ulimit -u 64; $load; echo started' 2>/dev/null | { read -r _; }" 'sleep 0.2' \
    'exec "$@"' >load
  wrap bin/jobfill "sh $(printf %q "$PWD/load") \"\$real\" \"\$@\""
  for confined in yes no; do
    if [[ $confined == yes ]]; then build; else "${without_namespace[@]}" build-job -j "$job" -t 1 -o 1 -m b; fi
    [[ -z $(of_the_build "$job") ]]
  done
  unwrap_all
done

# A clone refused with ENOSYS, as some filters of system calls answer, is a kernel that gives no namespace.
env ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o /dev/null -e inject=clone:error=ENOSYS \
  build-job -j "$job" -t 1 -o 1 -m b
grep -q 'which the kernel refuses (clone: Function not implemented)' "$jobs/$job/build.log"
