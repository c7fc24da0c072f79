# An image boots Debian's kernel under qemu: its archive directly, and over the network through PXELINUX, which reads
# the file that setPXEConfig switched. Booted so, the image registers its machine and switches it to the local disk.
. "$0/pxe.sh"

# The kernel passes the words of its command line that it does not know to /init, as variables.
mkdir -p own/bin
cp "$peers/bin/busybox" own/bin
start_init own/init '/bin/busybox sh'
cat >>own/init <<'EOF'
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

set +x
for package in bash coreutils {libc6,libpcre2-8-0,libselinux1,libtinfo6}:amd64; do load_installed_package "$package"; done
load_devices
set -x
load_package init 1 --root=own
# Of its package, the image needs only the driver of qemu's network card.
family=$(printf '/%s\n' "boot/vmlinuz-$version" "$modules/drivers/net/ethernet/intel/e1000/e1000.ko" |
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

boot direct.log -kernel "$kernel" -initrd "$image" -append 'console=ttyS0 panic=-1'
shows direct.log "Booted $version." "bash $BASH_VERSION runs: bash busybox ls"

# Over the network, the machine's PXE file is a copy of one of the modes that lie beside it.
mac=52-54-00-ab-cd-ef
prepare_modes "$mac" "$job" "$machine"
[[ $(set_mode "$machine" image) == *'<status>-1</status>'* ]]
boot_over_network network.log "${mac//-/:}"
shows_registration network.log "$mac" "$job" "$machine"
