# The whole road of a new machine. It boots the default image over the network, which reports its hardware to qmhinvd;
# drivermatch picks the driver of its network card from Debian's kernel; the image of a recipe that holds the driver
# boots over the network too, registers the machine and switches it to its own disk.
. "$0/pxe.sh"
inventory_port=$(qmconf --early qmdiscoverd.port)

# One init for both images. Without a job on its command line it reports the node, else it registers it for the job.
# PXELINUX's IPAPPEND 2 names the card that the machine booted from, as BOOTIF=01-52-54-00-12-34-56: on a machine with
# two cards, it need not be eth0.
mkdir -p node/bin
cp "$peers/bin/busybox" node/bin
start_init node/init /bin/bash
cat >>node/init <<'EOF'
busybox dmesg -n 1
# A module that needs another one fails here, and is of no use to this node.
for module in $(busybox find /lib/modules -name '*.ko'); do busybox insmod "$module" 2>/dev/null; done
mac=${BOOTIF#01-}
mac=${mac//-/:}
for card in /sys/class/net/*; do
  if [[ $(<"$card/address") == "$mac" ]]; then
    busybox ip link set "${card##*/}" up
    busybox ip address add 10.0.2.15/24 dev "${card##*/}"
  fi
done

# The PCI devices as the kernel found them, at addresses such as 0000:00:03.0.
devices() {
  local device address
  for device in /sys/bus/pci/devices/*; do
    address=${device##*/}
    address=(${address//[:.]/ })
    printf '<DEV v="%s" d="%s" b="%s" s="%s" f="%s" c="%s"/>' "$(<"$device/vendor")" "$(<"$device/device")" \
      "${address[1]}" "${address[2]}" "${address[3]}" "$(<"$device/class")"
  done
}

# One record for each processor that the kernel lists.
cpus() {
  busybox awk -F '\t*: ' -v arch="$(busybox uname -m)" '
    $1 == "vendor_id" { vendor = $2 } $1 == "cpu cores" { cores = $2 }
    $0 == "" { printf "<DEV v=\"%s\" a=\"%s\" m=\"%s\" c=\"%d\"/>", vendor, arch, arch, cores }' /proc/cpuinfo
}

report() {
  local inventory answer try
  inventory="<QMHINV mac=\"$mac\"><CPU>$(cpus)</CPU><PCI>$(devices)</PCI>"
  inventory+="<MEM size=\"$(busybox awk '$1 == "MemTotal:" { print int($2 / 1024) }' /proc/meminfo)\"/></QMHINV>"
  echo "Inventory: $inventory"
  # A datagram may be lost: it goes again until the daemon acknowledges it.
  exec 3<>"/dev/udp/${inventory_server%:*}/${inventory_server#*:}"
  for try in 1 2 3 4 5; do
    printf %s "$inventory" >&3
    answer=$(busybox timeout 5 busybox head -c 6 <&3) && break
  done
  echo "Answer: $answer"
}

call() {
  busybox wget -q -O - --header 'Content-Type: text/xml' "http://$server/" --post-data "<?xml version='1.0'?>
<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body>
<m:$1 xmlns:m='urn:dizedared:message'>$2</m:$1></e:Body></e:Envelope>"
  echo
}

if [[ -n $job ]]; then
  call registerMachine "<jobID>$job</jobID><MachineID>$machine</MachineID>
<ifInfo><item><ipAddr>10.0.2.15</ipAddr><macAddr>$mac</macAddr></item></ifInfo>"
  call setPXEConfig "<machineID>$machine</machineID><pxename>local</pxename>"
else
  report
fi
busybox poweroff -f
EOF

set +x
for package in bash {libc6,libtinfo6}:amd64; do load_installed_package "$package"; done
load_devices
set -x
load_package node 1 --root=node
# The kernel and some of its modules, as one package: drivermatch looks for modules only in the kernel's own package.
family=$({ echo "/boot/vmlinuz-$version" && cd "$peers" && find "$modules/drivers/net/ethernet/intel" -printf '/%p\n'; } |
  load_package kernel "$version" --root="$peers" --filelist=/dev/stdin)
kernelid=$(qmsh find kernels --familyid="$family" | awk -v name="vmlinuz-$version" '$NF == name { print $1 }')

# image RECIPENAME MACHINE INSTRUCTION...
# Builds an image that boots its kernel from outside, and prints its job.
image() {
  local instructions=("${@:3}") recipe job
  recipe=$(qmsh add recipe --recipename="$1" --familyid="$family" --kernelid="$kernelid" --envtype=Lightweight \
    --stack=blueprintPathname:/init --stack=blueprintPathname:/bin/busybox "${instructions[@]/#/--stack=}" \
    --stack=removePathname:/boot/vmlinuz-"$version")
  job=$(qmsh build job --machineid="$2" --recipeid="$recipe")
  await "$job" >&2
  echo "$job"
}

# The image that PXELINUX gives every machine without a file of its own holds the drivers of many network cards.
discovery=$(image discovery "$machine" "addPathname:/$modules/drivers/net")
mkdir -p "$tftp/discovery"
cp "$kernel" "$tftp/discovery/vmlinuz"
cp "$jobs/$discovery/image.cgz" "$tftp/discovery"
cat >"$tftp/pxelinux.cfg/default" <<EOF
DEFAULT discovery
LABEL discovery
  KERNEL discovery/vmlinuz
  INITRD discovery/image.cgz
  APPEND console=ttyS0 panic=-1 inventory_server=10.0.2.2:$inventory_port
  IPAPPEND 2
EOF

mac=52-54-00-12-34-56
# Another card comes first, and so is the kernel's eth0.
boot_over_network discovery.log "${mac//-/:}" -netdev user,id=other,restrict=on -device e1000,netdev=other,mac=52:54:00:00:99:99
shows discovery.log "Loading discovery/vmlinuz... ok" "Booted $version." "Answer: QMACK!"
node=$(sql "SELECT id FROM machines WHERE name = '${mac//-/:}' AND vrack = 1")
record="SELECT mac_addr, arch, cpu, ncpu, status FROM machines m JOIN interfaces i ON i.id = pxe_if WHERE m.id = $node"
[[ $(sql "$record") == "${mac//-/:}|x86_64|x86_64|1|new" ]]
# The devices that the node sent, as the database holds them.
sent=$(grep -o '<DEV v="0x[^"]*" d="0x[^"]*" b="[^"]*" s="[^"]*" f="[^"]*"' discovery.log |
  while IFS='"' read -r _ vendor _ device _ bus _ slot _ function; do
    echo "$((vendor))|$((device))|$((16#$bus))|$((16#$slot))|$((16#$function))"
  done | sort)
[[ -n $sent && $(sql "SELECT vendor, device, bus, slot, function FROM devices WHERE machine = $node" | sort) == "$sent" ]]
qmsh print machines --machineid="$node" --full | grep -F 'Intel Corporation 82540EM Gigabit Ethernet Controller'

# drivermatch knows the card from the node's report, and picks its driver from the kernel's package.
[[ $(drivermatch -n "$node" -k "$kernelid") == 'e1000 ' ]]
job=$(image node "$node" "addPathname:/$modules/drivers/net/ethernet/intel/e1000/e1000.ko")
[[ -e $jobs/$job/root/$modules/drivers/net/ethernet/intel/e1000/e1000.ko &&
  ! -e $jobs/$job/root/$modules/drivers/net/ethernet/intel/e1000e ]]

prepare_modes "$mac" "$job" "$node"
[[ $(set_mode "$node" image) == *'<status>-1</status>'* ]]
boot_over_network network.log "${mac//-/:}"
shows_registration network.log "$mac" "$job" "$node"
