# Writes wait while a build holds the lock. One that is refused all the same is not stored; one that is acknowledged is.
# No read fails, and no build does.
. "$FAULTS/common.sh"
make_tree own
seq 3000 | split -l 1 -a 3 - own/usr/share/b/
load_tree own
recipe=$(recipe addPathname:/usr addPathname:/etc)
builds=("$(queue "$recipe")" "$(queue "$recipe")" "$(queue "$recipe")")

shell() {
  local round name
  for round in {10..19}; do
    name=m$1-$round
    if qmsh add machine --machine="$name" --pxe_ether="52:54:00:00:0$1:$round" --arch=x86_64 --cpu=x86_64; then
      echo "$name" >>acknowledged
    fi
    qmsh print recipes >/dev/null
  done
}
shells=()
for number in {1..8}; do
  shell "$number" &
  shells+=($!)
done
for process in "${shells[@]}"; do wait "$process"; done

sql "SELECT name FROM machines WHERE id != $machine" | sort | diff - <(sort acknowledged)
for job in "${builds[@]}"; do
  await "$job"
  diff -r own/usr "$jobs/$job/root/usr"
done
