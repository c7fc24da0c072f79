# Installs what the scripts need from Debian.

as_root=()
((EUID == 0)) || as_root=(sudo)

# install_listed_packages [PACKAGE...]
# Those of scripts/packages.txt and the further ones, as far as they are missing.
install_listed_packages() {
  local package missing=()
  for package in $(grep -v '^#' scripts/packages.txt) "$@"; do
    [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0

  echo "Installing ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
