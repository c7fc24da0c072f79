# While another program holds the write lock, builds come out as they do alone, and every write of the shell is answered
# and stored. So too beside a real import of a large tree into a family that already holds it.
. "$FAULTS/common.sh"
logs=$QMROOT/opt/Dizedared/logs
# A failure would otherwise take the sandbox away from the builds that still run.
trap wait EXIT
make_tree own
load_tree own
set +x
for package in coreutils {libc6,libpcre2-8-0,libselinux1}:amd64; do load_installed_package "$package"; done
set -x
load_devices
programs=$(recipe blueprintPathname:{/bin/{ls,cat},/usr/bin/chcon})
files=$(recipe addPathname:/usr/share addPathname:/etc)
builds=("$(queue "$programs")" "$(queue "$files")")
for job in "${builds[@]}"; do
  await "$job"
  cp -a "$jobs/$job/root" "alone-$job"
done

# same_image JOB [AS_JOB]
same_image() { diff -r --no-dereference -x dev "alone-${2:-$1}" "$jobs/$1/root"; }

# build_again JOB...
# As qmjobd would, and beside it. Sets $builders.
build_again() {
  local job
  builders=()
  for job in "$@"; do
    build-job -j "$job" -t 1 -o 1 -m b &
    builders+=($!)
  done
}

# write_all NAME
# A write of each kind, that must be stored. Sets $queued to a new build of the programs.
write_all() {
  qmsh add vrack --vrack="rack-$1"
  ((++written))
  qmsh add machine --machine="machine-$1" --vrack="rack-$1" --pxe_ether="52:54:00:00:0$written:01" --arch=x86_64 \
    --cpu=x86_64
  qmsh add key --keyname="key.$1" --type='set variable'
  qmsh add setting --setting="key.$1" --target=TZ --contents="$1" -rsite
  local id stored
  id=$(qmsh add recipe --recipename="recipe-$1" --familyid="$family" --kernelid="$kernel" --envtype=Lightweight \
    --stack=addPathname:/etc)
  qmsh update permissions --objecttype=recipe --id="$id" --permissions=0750
  queued=$(queue "$programs")
  stored=$(sql "SELECT r.name, m.name FROM machines m JOIN vracks r ON r.id = m.vrack WHERE m.name = 'machine-$1'
                UNION ALL SELECT DISTINCT targetname, NULL FROM settings2 WHERE targetcontents = '$1'
                UNION ALL SELECT user_perm || group_perm || other_perm, NULL FROM recipes WHERE id = $id")
  [[ $stored == "rack-$1|machine-$1"$'\n'"TZ|"$'\n'"750|" ]]
}
written=0

# ends_well PROGRAM_PID
# The builds and the program end well, the images are those of before, and no wait of the service ran out.
ends_well() {
  local builder
  for builder in "${builders[@]}"; do wait "$builder"; done
  wait "$1"
  await "$queued"
  for job in "${builds[@]}"; do same_image "$job"; done
  same_image "$queued" "${builds[0]}"
  if grep -q 'Gave up' "$logs/QMrepod.log"; then false; fi
}

# Another program holds the lock for 8 s, as a large import does.
logged=$(stat -c %s "$logs/QMrepod.log")
{ echo 'BEGIN IMMEDIATE;' "SELECT 'held';" && sleep 8 && echo 'COMMIT;'; } | sql >held &
holder=$!
until [[ -s held ]]; do sleep 0.01; done
build_again "${builds[@]}"
write_all held
ends_well $holder
[[ $(tail -c +$((logged + 1)) "$logs/QMrepod.log") == *'waiting up to 30 s'* ]]

# What treeload would store of a large folder, as much of it as a test can wait for.
find /usr/lib/x86_64-linux-gnu -type f -printf '%s %p\n' | sort -k 2 |
  awk '{ size = $1; sub(/^[0-9]+ /, "") } (total += size) < 200e6' >large
load_package large 1 --root=/ --filelist=large
load_package large 2 --root=/ --filelist=large &
importer=$!
build_again "${builds[@]}"
write_all imported
ends_well $importer
