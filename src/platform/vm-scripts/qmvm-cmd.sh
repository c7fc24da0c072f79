#!/bin/bash
# Uploads a job's virtual machine to an ESX host, registers it and, if asked, powers it on.
# qmrepod starts this in the background with both streams in the upload's log. Progress goes to the job's outputs.
set -euo pipefail
shopt -s nullglob

if (($# != 10)) && [[ $# != 11 || ${11} != poweron ]]; then
  echo "Usage: $0 IDENTITY JOB SERVER USER PASSWORD-SOURCE PASSWORD-INPUT DATASTORE DATACENTER IMAGE VMX [poweron]" >&2
  exit 1
fi
identity=$1 job=$2 server=$3 user=$4 datastore=$7 datacenter=$8 image=$9 vmx=${10} power_on=${11-}
login=("$server" "$user" "$5" "$6")
folder=${vmx%/*}
local_vmx=$image/${vmx##*/}
qmvm=$(dirname "$0")/qmvm
export UPLOADLOGFILE=/dev/stderr

begin() {
  step=$1
  "$qmvm" update "$identity" "$job" "$step" 0 "$row" || true
}

# While its row is unfinished the job cannot be uploaded again, so this outwaits a busy or restarting service.
finish() {
  local tries
  echo "$1"
  for ((tries = 0; tries < 120; tries++)); do
    "$qmvm" update "$identity" "$job" "$1" -1 "$row" && return
    sleep 5
  done
  echo "The end of the upload could not be recorded in row $row." >&2
  return 1
}

copy_files() {
  local file files=() number=0
  for file in "$image"/*; do
    [[ ! -f $file ]] || files+=("${file##*/}")
  done
  for file in "${files[@]}"; do
    begin "Copying $((++number))/${#files[@]}"
    "$qmvm" upload "${login[@]}" "$datacenter" "$datastore" "$folder" "$image" "$file" \
      update "$identity" "$job" "$step" "$row"
  done
}

# The name under which the host lists the machine.
machine_name() {
  local name
  name=$(sed -nE 's/^\s*displayName\s*=\s*"(.*)"\s*$/\1/Ip' "$local_vmx" | tail -n 1)
  echo "${name:-$(basename "$vmx" .vmx)}"
}

row=$("$qmvm" add "$identity" "$job" "$server" "$user" "$datacenter" "$datastore" BEGINS)
row=${row#entryID = }
step="Reading image"
trap 'finish "Failed: $step"' EXIT

if [[ ! -f $local_vmx ]]; then
  echo "The image has no configuration file $local_vmx." >&2
  exit 1
fi
begin "Creating folder"
"$qmvm" mkdir "${login[@]}" "$datacenter" "$datastore" "$folder"
copy_files
begin Registering
"$qmvm" register "${login[@]}" "$datastore" "$vmx"
if [[ $power_on ]]; then
  begin "Powering on"
  "$qmvm" power-on-vm "${login[@]}" "$(machine_name)"
fi

trap - EXIT
finish Completed
