# An image boots Debian's kernel under qemu: its archive directly, and over the network through PXELINUX, which reads
# the file that setPXEConfig switched. Booted so, the image registers its machine and switches it to the local disk.
peers=$(readlink -f "$0/../../build/peers")
kernels=("$peers"/boot/vmlinuz-*)
[[ -e ${kernels[-1]} && -e $peers/bin/busybox && -e $peers/usr/lib/PXELINUX/pxelinux.0 &&
  -e $peers/usr/lib/syslinux/modules/bios/ldlinux.c32 ]] ||
  { echo "Debian's kernel, busybox or PXELINUX is missing from $peers; scripts/build unpacks them" >&2 && false; }
command -v qemu-system-x86_64 || { echo "qemu-system-x86_64 is missing; scripts/build installs it" >&2 && false; }
kernel=${kernels[-1]}
version=${kernel##*/vmlinuz-}
port=$(qmconf --early qmmesgd.endpoint | cut -d: -f2)

# The kernel passes the words of its command line that it does not know to /init, as variables.
mkdir -p own/bin
cp "$peers/bin/busybox" own/bin
cat >own/init <<'EOF'
#!/bin/busybox sh
PATH=/bin
busybox mkdir -p /proc /sys
busybox mount -t proc proc /proc
busybox mount -t sysfs sys /sys
echo "Booted $(busybox uname -r)."
bash -c 'echo "bash $BASH_VERSION runs:" $(ls /bin)'
call() {
  busybox wget -q -O - --header 'Content-Type: text/xml' "http://$server/" --post-data "<?xml version='1.0'?>
<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body>
<m:$1 xmlns:m='urn:dizedared:message'>$2</m:$1></e:Body></e:Envelope>"
  echo
}
if [ -n "$server" ]; then
  # The kernel's news of the network card would come on the console in the middle of the answers.
  busybox dmesg -n 1
  busybox insmod /lib/modules/*/kernel/drivers/net/ethernet/intel/e1000/e1000.ko
  busybox ip link set eth0 up
  busybox ip address add 10.0.2.15/24 dev eth0
  call registerMachine "<jobID>$job</jobID><MachineID>$machine</MachineID>
<ifInfo><item><ipAddr>10.0.2.15</ipAddr><macAddr>$(busybox cat /sys/class/net/eth0/address)</macAddr></item></ifInfo>"
  call setPXEConfig "<machineID>$machine</machineID><pxename>local</pxename>"
fi
busybox poweroff -f
EOF
chmod +x own/init

set +x
for package in bash coreutils {libc6,libpcre2-8-0,libselinux1,libtinfo6}:amd64; do load_installed_package "$package"; done
load_devices
set -x
load_package init 1 --root=own
# Of its package, the image needs only the driver of qemu's network card.
family=$(printf '/%s\n' "boot/vmlinuz-$version" "lib/modules/$version/kernel/drivers/net/ethernet/intel/e1000/e1000.ko" |
  load_package kernel "$version" --root="$peers" --filelist=/dev/stdin)
kernelid=$(qmsh find kernels --familyid="$family" | awk -v name="vmlinuz-$version" '$NF == name { print $1 }')

# Typed in capitals, as people do. Nodes and their loaders use small letters.
machine=$(qmsh add machine --machine=node --pxe_ether=52:54:00:AB:CD:EF --arch=x86_64 --cpu=x86_64)
# The kernel boots from outside the image.
recipe=$(qmsh add recipe --recipename=booted --familyid="$family" --kernelid="$kernelid" --envtype=Lightweight \
  --stack=blueprintPathname:/init --stack=blueprintPathname:/bin/bash --stack=blueprintPathname:/bin/ls \
  --stack=addPathname:/lib/modules --stack=removePathname:/boot/vmlinuz-"$version")
job=$(queue "$recipe")
await "$job"
image=$jobs/$job/image.cgz
[[ -e $jobs/$job/root/bin/busybox && ! -e $jobs/$job/root/boot/vmlinuz-$version ]]

# boot LOG OPTION...
# Under TCG, since KVM may be missing, and within a time limit. The machine switches itself off. Without a screen, the
# firmware and PXELINUX write to the serial line too.
boot() {
  timeout 120 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -nographic -serial stdio "${@:2}" \
    </dev/null >"$1" || { cat -v "$1" && false; }
}

# shows LOG TEXT...
# Whether the console showed each of the texts. If not, it shows the console. PXELINUX may move the cursor in the
# middle of a line, so the terminal's control sequences are taken out first. grep reads to the end (no -q), so that sed
# never writes into a closed pipe.
shows() {
  local text
  for text in "${@:2}"; do
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1" | grep -F -- "$text" >/dev/null || { cat -v "$1" && false; }
  done
}

boot direct.log -kernel "$kernel" -initrd "$image" -append 'console=ttyS0 panic=-1'
shows direct.log "Booted $version." "bash $BASH_VERSION runs: bash busybox ls"

# Over the network, the machine's PXE file is a copy of one of the modes that lie beside it.
tftp=$QMROOT/QMboot
mac=52-54-00-ab-cd-ef
mkdir -p "$tftp/jobs/$job"
cp "$peers/usr/lib/PXELINUX/pxelinux.0" "$peers/usr/lib/syslinux/modules/bios/ldlinux.c32" "$tftp"
cp "$kernel" "$tftp/jobs/$job/vmlinuz"
cp "$image" "$tftp/jobs/$job"
cat >"$tftp/pxelinux.cfg/.01-$mac.image" <<EOF
DEFAULT image
LABEL image
  KERNEL jobs/$job/vmlinuz
  INITRD jobs/$job/image.cgz
  APPEND console=ttyS0 panic=-1 server=10.0.2.2:$port job=$job machine=$machine
EOF
printf 'DEFAULT local\nLABEL local\n  LOCALBOOT 0\n' >"$tftp/pxelinux.cfg/.01-$mac.local"

set_mode() {
  curl -sS --noproxy '*' -H 'Content-Type: text/xml' "http://127.0.0.1:$port/" -d "<?xml version='1.0'?>
<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body><m:setPXEConfig xmlns:m='urn:dizedared:message'>
<machineID>$machine</machineID><pxename>$1</pxename></m:setPXEConfig></e:Body></e:Envelope>"
}
[[ $(set_mode image) == *'<status>-1</status>'* ]]

# qemu's network is its own, with a DHCP and a TFTP server; 10.0.2.2 is this host's loopback.
boot network.log -netdev "user,id=net,tftp=$tftp,bootfile=pxelinux.0" -device "e1000,netdev=net,mac=${mac//-/:}" -boot n
shows network.log "Loading jobs/$job/vmlinuz... ok" "Booted $version." \
  "<status>400</status><id>$machine</id>" "<status>-1</status><machineID>$machine</machineID><pxecfg>local</pxecfg>"
[[ $(<"$tftp/pxelinux.cfg/01-$mac") == *'LOCALBOOT 0' ]]
state="SELECT status, current_job, ip_addr FROM machines m JOIN interfaces i ON i.id = pxe_if WHERE m.id = $machine"
[[ $(sql "$state") == "up|$job|10.0.2.15" ]]
[[ $(sql "SELECT user FROM actions WHERE type = 'job.deployment' AND desc = 'finish' AND object = $job") == qmmesd ]]
