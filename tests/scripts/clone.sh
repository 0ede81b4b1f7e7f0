# Sourced by the tests of the scripts: lays out a folder as a clone in which one script runs.
# kivo_test_clone <source dir> <folder>: the scripts of the source copied into <folder>/scripts,
# with two stand-ins: setup.sh does nothing (the machine is set up) and build.sh notes its arguments
# as a line of <folder>/built and ends with the status written in <folder>/build-status (0 without).
kivo_test_clone() {
  local src=$1 dir=$2
  mkdir -p "$dir/scripts" "$dir/build" "$dir/dist"
  cp -p "$src"/scripts/* "$dir/scripts/"
  printf '#!/usr/bin/env bash\nexit 0\n' >"$dir/scripts/setup.sh"
  cat >"$dir/scripts/build.sh" <<'STUB'
#!/usr/bin/env bash
dir=$(cd "$(dirname "$0")/.." && pwd)
echo "$*" >>"$dir/built"
exit "$(cat "$dir/build-status" 2>/dev/null || echo 0)"
STUB
  chmod +x "$dir/scripts/setup.sh" "$dir/scripts/build.sh"
}
