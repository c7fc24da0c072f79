# An import is stopped in mid-work, when part of its rows are in the log.
. "$FAULTS/common.sh"
make_tree own
load_tree own
recipe=$(recipe addPathname:/etc)
head -c 8M /dev/zero >own/larger_than_the_cache
# An import begins by copying what others left in the log, so that its writes are all its own.
sql "PRAGMA wal_checkpoint(TRUNCATE)" >/dev/null

LD_PRELOAD="$LD_PRELOAD $KILLER" KILL_AT_WRITE=20 KILL_SIGNAL=$(kill -l STOP) \
  treeload --family=other --family-version=1 --arch=x86_64 --os=linux --package=p --package-version=1 --root=own &
importer=$!
trap 'kill -9 $importer' EXIT
until [[ $(cut -d ' ' -f 3 /proc/$importer/stat) == T ]]; do kill -0 $importer && sleep 0.01 || exit; done

[[ $(qmsh print families) == *Debian* && $(qmsh print families) != *other* ]]
qmsh print recipes --recipeid="$recipe"
storegetfile -p . -i "$(sql "SELECT FileId FROM dentries WHERE pathname = '/usr/share/b/large'")" -o copy
cmp copy own/usr/share/b/large

# A write waits for the import to end.
log=$QMROOT/opt/Dizedared/logs/QMrepod.log
logged=$(stat -c %s "$log")
qmsh add machine --machine=late --pxe_ether=52:54:00:00:00:02 --arch=x86_64 --cpu=x86_64 &
writer=$!
until [[ $(tail -c +$((logged + 1)) "$log") == *'waiting up to'* ]]; do kill -0 $writer && sleep 0.01 || exit; done

kill -CONT $importer
wait $importer
trap - EXIT
wait $writer
[[ $(qmsh print families) == *other* ]]
