# Gets Debian packages, for scripts that run in the project's folder. Root's part is done by root or through sudo
# where it asks for no password, since the scripts may run with no terminal; anybody else is told what to run as root.

# may_act_as_root
may_act_as_root() { ((EUID == 0)) || sudo -n true 2>/dev/null; }

# as_root COMMAND...
as_root() { if ((EUID == 0)); then "$@"; else sudo -n "$@"; fi; }

# ask_root WHAT COMMAND
# Fails, having said WHAT is missing and that root has to run COMMAND, for a user who may not act as root.
ask_root() {
  printf '%s\n' "$1" "As root, run:" "  $2" >&2
  return 1
}

# install_missing_packages LIST
# LIST is a file with one package a line, and comments.
install_missing_packages() {
  local package missing=()
  while read -r package; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done < <(grep -vE '^(#|$)' "$1")
  ((${#missing[@]})) || return 0

  may_act_as_root || ask_root "These Debian packages are missing: ${missing[*]}" \
    "apt-get update && apt-get install --no-install-recommends ${missing[*]}" || return
  echo "Installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# unpack_peer PACKAGE PATH
# Provides build/peers/PATH, out of a package whose installation would change this machine.
unpack_peer() (
  [[ ! -e build/peers/$2 ]] || return 0
  package=$1
  mkdir -p build/peers
  cd build/peers || return
  echo "Unpacking $package"
  download() { apt-get download -qq -o APT::Sandbox::User="$(id -un)" "$package"; }
  if ! download 2>/dev/null; then
    may_act_as_root || ask_root "Debian's package $package cannot be downloaded with this machine's package lists." \
      "apt-get update" || return
    as_root apt-get update -qq && download || return
  fi
  dpkg-deb --extract "$package"_*.deb .
  rm "$package"_*.deb
)

# debian_kernel_package
# The kernel package that Debian currently installs on this architecture, such as linux-image-6.1.0-59-amd64.
debian_kernel_package() {
  apt-cache depends linux-image-amd64 | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
