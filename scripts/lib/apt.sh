# Gets Debian packages, for scripts that run in the project's folder.

as_root=()
((EUID == 0)) || as_root=(sudo)

# install_missing_packages LIST
# LIST is a file with one package a line, and comments.
install_missing_packages() {
  local package missing=()
  while read -r package; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done < <(grep -vE '^(#|$)' "$1")
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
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
  download 2>/dev/null || { "${as_root[@]}" apt-get update -qq && download; }
  dpkg-deb --extract "$package"_*.deb .
  rm "$package"_*.deb
)

# debian_kernel_package
# The kernel package that Debian currently installs on this architecture, such as linux-image-6.1.0-59-amd64.
debian_kernel_package() {
  apt-cache depends linux-image-amd64 | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
