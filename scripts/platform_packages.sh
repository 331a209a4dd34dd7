# The Debian packages of the shell's platform, as its folder lists them;
# sourced with `top` set to the source tree.
#
# The platform is the one that shell/CMakeLists.txt builds, and
# shell/PLATFORM/debian-packages names its packages: "build PACKAGE..." for
# building, "test PACKAGE..." for its own tests besides.

# The platform's folder name under shell/.
platformName() {
  local name
  name=$(sed -n 's/^set(VELMORA_SHELL_PLATFORM \([A-Za-z0-9_-]*\))$/\1/p' "$top/shell/CMakeLists.txt")
  if [ -z "$name" ] || [ ! -f "$top/shell/$name/debian-packages" ]; then
    echo "shell/CMakeLists.txt chooses no platform with a debian-packages list" >&2
    return 1
  fi
  echo "$name"
}

# platformPackages PLATFORM KIND: the packages of one kind, "build" or
# "test", one a line.
platformPackages() {
  awk -v kind="$2" '$1 == kind { for (i = 2; i <= NF; i++) print $i }' \
    "$top/shell/$1/debian-packages"
}
