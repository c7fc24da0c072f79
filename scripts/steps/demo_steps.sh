#!/usr/bin/env bash
# What scripts/demo does inside its sandbox.
set -euo pipefail
shopt -s inherit_errexit
. "$(dirname "$0")/../lib/debian_packages.sh"
. "$(dirname "$0")/../lib/image.sh"

# All of these are on every Debian 12.
packages=(bash coreutils dash findutils grep gzip sed tar perl-base
  {libacl1,libattr1,libc6,libcrypt1,libgmp10,libpcre2-8-0,libselinux1,libtinfo6}:amd64)
programs=(/bin/bash /bin/ls /bin/grep /usr/bin/perl)

heading() { printf '\n== %s\n' "$*"; }

# Shows a command and its output, and leaves the output in $answer.
show() {
  echo "\$ $*"
  answer=$("$@")
  [[ -z $answer ]] || echo "$answer"
}

# Every recipe is based on a kernel.
load_kernel() {
  local kernel tree=$QMROOT/placeholder
  for kernel in /boot/vmlinuz-*; do
    [[ -r $kernel ]] || continue
    echo "$kernel"
    family=$(load_package kernel "${kernel#*-}" --root=/ --filelist=/dev/stdin <<<"$kernel")
    return
  done
  echo "/boot has no kernel, so a placeholder file stands in for one."
  mkdir -p -m 755 "$tree" "$tree/boot"
  echo "This is no kernel." >"$tree/boot/vmlinuz-placeholder"
  family=$(load_package kernel 0 --root="$tree")
}

import_packages() {
  local package
  heading "Importing this machine's packages with treeload"
  echo "${packages[*]%:*}" | fold -s -w 100
  for package in "${packages[@]}"; do load_installed_package "$package" >/dev/null; done
  load_devices >/dev/null
  load_kernel
}

build_image() {
  local kernel recipe
  heading "Describing a server, and building it"
  show qmsh find kernels --familyid="$family"
  kernel=$(awk '/vmlinuz/ { print $1; exit }' <<<"$answer")
  show qmsh add recipe --recipename=demo --familyid="$family" --envtype=Lightweight --kernelid="$kernel" \
    "${programs[@]/#/--stack=blueprintPathname:}"
  recipe=$answer
  show qmsh add machine --machine=demo --pxe_ether=52:54:00:00:00:01 --arch=x86_64 --cpu=x86_64
  show qmsh build job --recipeid="$recipe" --machineid="$answer"
  job=$answer
  folder=$QMROOT/opt/Dizedared/var/jobs/$job
  if ! show qmsh test jobstatus --jobid="$job" --timelimit=120 || [[ ! -e $folder/image.cgz ]]; then
    qmsh print jobstatus --jobid="$job"
    echo "demo: there is no image; see $folder/build.log" >&2
    exit 1
  fi
  show qmsh print jobstatus --jobid="$job"
}

compare_sizes() {
  local count='{ bytes += $1 } END { printf "%-13s %5d files %11d bytes\n", what, NR, bytes }'
  heading "What it took"
  sqlite3 "$QMROOT/opt/Dizedared/var/Repository.db" \
    "SELECT FileSize FROM dentries WHERE family = $family AND Mode & 0xF000 = 0x8000" | awk -v what=imported: "$count"
  find "$folder/root" -type f -printf '%s\n' | awk -v what='in the image:' "$count"
}

run_image() {
  local script='ls /bin /usr/bin; perl -e "print qq(Hello from Perl \$^V\n)"'
  heading "Running it"
  # The image is made all the same, so a machine that cannot enter it is no failure of the demo's.
  if can_enter_images; then
    echo "\$ chroot root bash -c '$script'"
    in_image "$folder/root" bash -ec "$script"
  else
    echo "So it is not run here."
  fi
  printf '\nThe archive is %s\n' "$folder/image.cgz"
}

import_packages
build_image
compare_sizes
run_image
