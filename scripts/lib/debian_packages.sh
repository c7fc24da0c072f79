# Imports packages that are installed on this Debian machine. Needs treeload on PATH.

# load_package NAME VERSION OPTION...
# Into the family of this machine's release, whose id it prints.
load_package() {
  treeload --family=Debian --family-version="$(cut -d. -f1 /etc/debian_version)" --arch=x86_64 --os=linux \
    --package="$1" --package-version="$2" "${@:3}"
}

# load_installed_package PACKAGE [ROOT]
# As dpkg's database in ROOT (by default /) lists it. treeload stores each file where it lies, and names on standard
# error the paths that are not there.
load_installed_package() {
  local version root=${2:-/}
  version=$(dpkg-query --root="$root" -W -f '${Version}' "$1") || return
  LC_ALL=C dpkg-query --root="$root" -L "$1" |
    load_package "${1%:*}" "$version" --root="$root" --filelist=/dev/stdin
}

# No package owns a device, but many programs cannot start without /dev/null. Every image gets its family's /dev.
load_devices() {
  printf '/dev/%s\n' null zero random urandom | load_package devices 1 --root=/ --filelist=/dev/stdin
}
