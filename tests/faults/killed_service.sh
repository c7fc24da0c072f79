# The service under test works on the spare repository. It has the port of the sandbox's own, at another address.
. "$FAULTS/common.sh"
. "$FAULTS/../../scripts/lib/private_installation.sh"
renew_spare
port=$(sed -n 's/^qmrepod.endpoint .*://p' "$QMROOT/opt/Dizedared/etc/conf")
configure "$QMROOT" qmrepod.endpoint "127.0.0.2:$port"
configure "$QMROOT" repo.dbname "$PWD/$spare_var/Repository.db"

# start_service [VARIABLE=VALUE...]
start_service() {
  env "$@" qmrepod -d &
  service=$!
  until grep -q " 0200007F:$(printf %04X "$port") 00000000:0000 " /proc/net/tcp; do
    kill -0 $service
    sleep 0.01
  done
}
trap 'kill $service' EXIT

count=0
add_machine() {
  local name=m$((++count))
  qmsh add machine --machine=$name --pxe_ether="$(printf 52:54:00:00:01:%02x $count)" --arch=x86_64 --cpu=x86_64 &&
    echo $name >>acknowledged
}

for write in 12 19 30 47 74 115; do
  start_service LD_PRELOAD="$LD_PRELOAD $KILLER" KILL_AT_WRITE=$write
  while add_machine; do :; done
  wait $service || (($? == 128 + 9))
done

start_service
add_machine
[[ $(spare_sql 'PRAGMA integrity_check') == ok ]]
[[ -z $(spare_sql 'SELECT name FROM machines' | grep -vxFf - acknowledged) ]]
# Nor is there half a machine.
[[ -z $(spare_sql 'SELECT id FROM machines EXCEPT SELECT machine FROM interfaces') ]]
