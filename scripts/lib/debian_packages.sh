# Imports packages that are installed on this Debian machine. Needs treeload on PATH.

# installed_paths PACKAGE
# What `dpkg -L` lists, without the paths that are not there: many machines are installed without documentation.
installed_paths() {
  local line held=
  while IFS= read -r line; do
    if [[ $line == /* ]]; then
      held=$line
      if [[ -e $line || -L $line ]]; then printf '%s\n' "$line"; fi
    elif [[ $line == *diverted*' to: '* && -e ${line#* to: } ]]; then
      printf '%s\n' "$held" "$line"
    fi
  done < <(LC_ALL=C dpkg -L "$1")
}

# load_package NAME VERSION OPTION...
# Into the family of this machine's release, whose id it prints.
load_package() {
  treeload --family=Debian --family-version="$(cut -d. -f1 /etc/debian_version)" --arch=x86_64 --os=linux \
    --package="$1" --package-version="$2" "${@:3}"
}

# load_installed_package PACKAGE
load_installed_package() {
  local version
  version=$(dpkg-query -W -f '${Version}' "$1") || return
  installed_paths "$1" | load_package "${1%:*}" "$version" --root=/ --filelist=/dev/stdin
}

# No package owns a device, but many programs cannot start without /dev/null. Every image gets its family's /dev.
load_devices() {
  printf '/dev/%s\n' null zero random urandom | load_package devices 1 --root=/ --filelist=/dev/stdin
}
