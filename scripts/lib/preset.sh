# cmake_preset ARGUMENT...
# Prints the CMake preset that a script's arguments ask for; other arguments it refuses with the script's usage.
cmake_preset() {
  case "$*" in
    "") echo release ;;
    --sanitize) echo sanitize ;;
    *)
      echo "usage: $0 [--sanitize]" >&2
      return 2
      ;;
  esac
}
