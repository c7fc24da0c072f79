# Whichever step fails, and whatever its tool's status, the job shows the reason and has no archive.
mkdir -p own/{bin,odd}
cp /bin/ls own/bin
printf '#!/bin/sh\n' >own/bin/script
ln -s absent own/bin/sh
chmod +x own/bin/script
echo lost >own/lost
touch own/odd/$'two\nlines'
load_tree own
sql "UPDATE dentries SET FileSize = 99 WHERE pathname = '/lost'"

unknown=$(recipe addPathname:/bin)
sql "UPDATE recipe_attributes SET attr_value = 'addEverything:/' WHERE attr_value = 'addPathname:/bin'"

# queue_failing PATTERN [INSTRUCTION]
# Queues a build of a new recipe (or of the unknown one) that is to fail with PATTERN. A failing step stops the test
# here, which it would not do inside an array's subscript.
declare -A reasons
queue_failing() {
  local id=$unknown job
  if (($# > 1)); then id=$(recipe "$2"); fi
  job=$(queue "$id")
  reasons[$job]=$1
}
queue_failing "Failed to generate any output for instruction 'addEverything:/"
queue_failing 'cannot find lib*, which /bin/ls needs' blueprintPathname:/bin/ls
queue_failing 'cannot find /bin/sh, which /bin/script needs' blueprintPathname:/bin/script
queue_failing 'Unable to process root/lost' addPathname:/lost
queue_failing 'A name with a line break cannot be packed' addPathname:/odd
ls_only=$(recipe addPathname:/bin/ls)
good=$(queue "$ls_only")
await "$good"
[[ -s $jobs/$good/image.cgz ]]

# expect_error JOB PATTERN
expect_error() {
  [[ $(qmsh print jobstatus --jobid="$1" 2>&1) == *"Job $1 error at "*$2* ]]
  [[ $(<"$jobs/$1/build.log") == *'The build failed: '*$2* && ! -e $jobs/$1/image.cgz ]]
}
for job in "${!reasons[@]}"; do
  expect_error "$job" "${reasons[$job]}"
  if qmsh test jobstatus --jobid="$job"; then false; fi
done

# A failure is told once it is true: held as it writes the reason into the build's log, build-job has recorded the
# error already, and has said nothing else yet.
ASAN_OPTIONS=${ASAN_OPTIONS-}:detect_leaks=0 strace -qq -o trace -e trace=write -e inject=write:signal=SIGSTOP:when=1 \
  -P "$jobs/$good/build.log" build-job -j "$good" -t 3 -o 3 -m b 2>said &
tracer=$!
trap 'kill -9 "$tracer" ${builder-} 2>/dev/null || true' EXIT
until grep -sqF 'stopped by SIGSTOP' trace; do
  kill -0 "$tracer"
  sleep 0.01
done
builder=$(pgrep -P "$tracer")
[[ $(qmsh print jobstatus --jobid="$good" 2>&1) == *"Job $good error at "*'from a source package'* ]]
[[ ! -s said ]]
kill -CONT "$builder"
if wait "$tracer"; then false; fi
trap - EXIT
expect_error "$good" 'from a source package'
grep -qx "Job $good failed: .*from a source package.*" said

# rebuild_fails KIND PLATFORM PATTERN
rebuild_fails() {
  if build-job -j "$good" -t "$1" -o "$2" -m b; then false; fi
  expect_error "$good" "$3"
}
rebuild_fails 3 3 'from a source package'
rebuild_fails 1 4 'from a live-import recipe'
rm opt/Dizedared/etc/libdirs.conf
rebuild_fails 1 1 'jobfill ended with status 78'

# Its error would be taken for that of the job which gets this id later.
if build-job -j 999 -t 1 -o 1 -m b; then false; fi
[[ $(sql 'SELECT count(*) FROM actions WHERE object = 999') == 0 ]]
