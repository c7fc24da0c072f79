# What the tests share. They work in the sandbox's folder.
set -euo pipefail
shopt -s inherit_errexit
. "$0/../../scripts/lib/debian_packages.sh"
. "$0/../../scripts/lib/image.sh"
cd "$QMROOT"
umask 022

jobs=$QMROOT/opt/Dizedared/var/jobs
machine=$(qmsh add machine --machine=m --pxe_ether=52:54:00:00:00:01 --arch=x86_64 --cpu=x86_64)

sql() { sqlite3 -cmd '.timeout 30000' "$QMROOT/opt/Dizedared/var/Repository.db" "$@"; }

# load_tree DIR
# Imports the tree with a kernel, and sets $family and $kernel.
load_tree() {
  mkdir -p "$1/boot"
  echo kernel >"$1/boot/vmlinuz-1"
  family=$(load_package "$1" 1 --root="$1")
  kernel=$(sql "SELECT FileId FROM dentries WHERE pathname = '/boot/vmlinuz-1'")
}

# recipe INSTRUCTION...
recipe() {
  qmsh add recipe --recipename="r$SRANDOM" --familyid="$family" --kernelid="$kernel" --envtype=Lightweight \
    "${@/#/--stack=}"
}

# queue RECIPE [OPTION]
queue() { qmsh build job --machineid="$machine" --recipeid="$1" "${@:2}"; }

# skip
# Ends a test that cannot run here, where the machine lacks what it needs, once it has said why; under CI too, which
# lists its skips.
skip() { exit 77; }

# eventually COMMAND...
# Runs the command until it succeeds, for five seconds at the most.
eventually() {
  local try
  for ((try = 0; try < 500; ++try)); do
    "$@" && return 0
    sleep 0.01
  done
  false
}

await() { qmsh test jobstatus --jobid="$1" --timelimit=120 || { qmsh print jobstatus --jobid="$1" && false; }; }
