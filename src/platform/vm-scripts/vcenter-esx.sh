#!/bin/bash
# Adds an ESX host to a vCenter server, for qmrepod. The passwords come in the two environment variables named.
# The status is 0 if the host was added, 2 if the server knew it already; any other is a failure.
set -uo pipefail

if (($# != 9)); then
  echo "Usage: $0 VCENTER DATACENTER CLUSTER ADMIN PASSWORD-VARIABLE HOST USER PASSWORD-VARIABLE FORCE" >&2
  exit 1
fi
bin=$(dirname "$0")
umask 027
export UPLOADLOGFILE=$bin/../logs/vcenter-esx.log
exec >>"$UPLOADLOGFILE" 2>&1

# thumbprint HOST[:PORT]
# vCenter hands the host's password to whoever has this thumbprint, so only a certificate that verifies yields one.
thumbprint() {
  local name=${1%:*} address=$1 check=-verify_hostname
  [[ $address == *:* ]] || address+=:443
  [[ $name == *[!0-9.]* ]] || check=-verify_ip
  timeout 20 openssl s_client -connect "$address" "$check" "$name" -verify_return_error -verify_quiet </dev/null |
    openssl x509 -noout -fingerprint -sha1 2>/dev/null | cut -d = -f 2
}

if ! thumbprint=$(thumbprint "$6"); then
  echo "The certificate of $6 could not be verified here; vCenter has to judge it."
  thumbprint=
fi
# qmrepod serves nobody else meanwhile, and qmvm would wait for ever for a server that has fallen silent.
exec timeout --verbose 15m "$bin/qmvm" addtovcenter "$1" "$2" "$3" "$4" "passwd-from-env:$5" \
  "$6" "$7" "passwd-from-env:$8" "$thumbprint" "$9"
