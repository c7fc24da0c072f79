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

declare -A reasons=(
  [$(queue "$unknown")]="Failed to generate any output for instruction 'addEverything:/"
  [$(queue "$(recipe blueprintPathname:/bin/ls)")]='cannot find lib*, which /bin/ls needs'
  [$(queue "$(recipe blueprintPathname:/bin/script)")]='cannot find /bin/sh, which /bin/script needs'
  [$(queue "$(recipe addPathname:/lost)")]='Unable to process root/lost'
  [$(queue "$(recipe addPathname:/odd)")]='A name with a line break cannot be packed'
)
good=$(queue "$(recipe addPathname:/bin/ls)")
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
