# What the tests that boot Debian's kernel under qemu share: the peers, the TFTP root and the two ways of watching a
# machine's console.
peers=$(readlink -f "$0/../../build/peers")
kernels=("$peers"/boot/vmlinuz-*)
[[ -e ${kernels[-1]} && -e $peers/bin/busybox && -e $peers/usr/lib/PXELINUX/pxelinux.0 &&
  -e $peers/usr/lib/syslinux/modules/bios/ldlinux.c32 ]] ||
  { echo "Debian's kernel, busybox or PXELINUX is missing from $peers; scripts/build unpacks them" >&2 && false; }
command -v qemu-system-x86_64 || { echo "qemu-system-x86_64 is missing; scripts/build installs it" >&2 && false; }
kernel=${kernels[-1]}
version=${kernel##*/vmlinuz-}
port=$(qmconf --early qmmesgd.endpoint | cut -d: -f2)
modules=lib/modules/$version/kernel

# qemu's network is its own, with a DHCP and a TFTP server; 10.0.2.2 is this host's loopback.
tftp=$QMROOT/QMboot
cp "$peers/usr/lib/PXELINUX/pxelinux.0" "$peers/usr/lib/syslinux/modules/bios/ldlinux.c32" "$tftp"

# start_init FILE INTERPRETER
# The first lines of an image's /init: the kernel's file systems, and the word that the console shows. The caller adds
# the rest.
start_init() {
  cat >"$1" <<EOF
#!$2
PATH=/bin
busybox mkdir -p /proc /sys
busybox mount -t proc proc /proc
busybox mount -t sysfs sys /sys
echo "Booted \$(busybox uname -r)."
EOF
  chmod +x "$1"
}

# boot LOG OPTION...
# Under TCG, since KVM may be missing, and within a time limit. The machine switches itself off. Without a screen, the
# firmware and PXELINUX write to the serial line too. A boot takes 10-20 s on an idle host, and many times that where
# every core is busy, as in a whole suite beside another: the limit only ends a machine that hangs.
boot() {
  timeout 400 qemu-system-x86_64 -accel tcg -m 256 -nodefaults -no-reboot -nographic -serial stdio "${@:2}" \
    </dev/null >"$1" || { cat -v "$1" && false; }
}

# boot_over_network LOG MAC [OPTION...]
boot_over_network() {
  boot "$1" "${@:3}" -netdev "user,id=net,tftp=$tftp,bootfile=pxelinux.0" -device "e1000,netdev=net,mac=$2,bootindex=1"
}

# shows LOG TEXT...
# Whether the console showed each of the texts. If not, it shows the console. The firmware's serial copy of the screen
# may move the cursor in the middle of a word that PXELINUX wrote, and on a busy host it has done so with a carriage
# return before the move ("L\r\e[25;02Hoading"): such moves are taken out first. grep reads to the end (no -q), so that
# sed never writes into a closed pipe.
shows() {
  local text
  for text in "${@:2}"; do
    sed 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\r//g' "$1" | grep -F -- "$text" >/dev/null || { cat -v "$1" && false; }
  done
}

# set_mode MACHINE MODE
# What a node's agent or the tools of a provisioning network ask of qmmesgd.
set_mode() {
  curl -sS --noproxy '*' -H 'Content-Type: text/xml' "http://127.0.0.1:$port/" -d "<?xml version='1.0'?>
<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'><e:Body><m:setPXEConfig xmlns:m='urn:dizedared:message'>
<machineID>$1</machineID><pxename>$2</pxename></m:setPXEConfig></e:Body></e:Envelope>"
}

# prepare_modes MAC JOB MACHINE
# The files of a machine's two modes: its job's image over the network, and its own disk. The machine's PXE file is a
# copy of one of them.
prepare_modes() {
  mkdir -p "$tftp/jobs/$2"
  cp "$kernel" "$tftp/jobs/$2/vmlinuz"
  cp "$jobs/$2/image.cgz" "$tftp/jobs/$2"
  cat >"$tftp/pxelinux.cfg/.01-$1.image" <<EOT
DEFAULT image
LABEL image
  KERNEL jobs/$2/vmlinuz
  INITRD jobs/$2/image.cgz
  APPEND console=ttyS0 panic=-1 server=10.0.2.2:$port job=$2 machine=$3
  IPAPPEND 2
EOT
  printf 'DEFAULT local\nLABEL local\n  LOCALBOOT 0\n' >"$tftp/pxelinux.cfg/.01-$1.local"
}

# shows_registration LOG MAC JOB MACHINE
# The image called registerMachine and setPXEConfig local, and qmmesgd did what they ask.
shows_registration() {
  shows "$1" "Loading jobs/$3/vmlinuz... ok" "Booted $version." \
    "<status>400</status><id>$4</id>" "<status>-1</status><machineID>$4</machineID><pxecfg>local</pxecfg>"
  [[ $(<"$tftp/pxelinux.cfg/01-$2") == *'LOCALBOOT 0' ]]
  local state="SELECT status, current_job, ip_addr FROM machines m JOIN interfaces i ON i.id = pxe_if WHERE m.id = $4"
  [[ $(sql "$state") == "up|$3|10.0.2.15" ]]
  [[ $(sql "SELECT user FROM actions WHERE type = 'job.deployment' AND desc = 'finish' AND object = $3") == qmmesd ]]
}
