#!/usr/bin/env bash
# Checks the library packages as a developer on another machine meets them,
# from the scratch root check_package.sh extracted all packages into: the
# files, the headers (each compiles alone and includes only installed
# headers), `man -l` on every section-3 page, the two examples built out of
# tree by the CMake route (find_package) and the pkg-config route (and once
# against the static archive), then run: host example against equipment
# example, secs-sim against the equipment example, host example against the
# converter that listens on <converter HSMS port>.
#
#   tests/package/check_library.sh <root> libbrevonix-comm0_*.deb \
#       libbrevonix-comm-dev_*.deb <work dir> <converter HSMS port>
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 root lib.deb dev.deb workdir converter_port" >&2; exit 2; }
root=$1 libdeb=$2 devdeb=$3 work=$4 conv_port=$5
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$work"/*.out; do
    [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
# wait_for, wait_established, free_port
. "$here/port_helpers.sh"
# Shows a step's output in the check's log, indented.
show() { sed 's/^/    /' "$@"; }

version=$(dpkg-deb -f "$libdeb" Version)
multiarch=$(gcc -print-multiarch)
libdir=$root/usr/lib/$multiarch

echo "== library packages"
[ "$(dpkg-deb -f "$devdeb" Depends)" = "libbrevonix-comm0 (= $version)" ] ||
  fail "libbrevonix-comm-dev does not depend on libbrevonix-comm0 (= $version)"
dpkg-deb --ctrl-tarfile "$libdeb" | tar -t | grep -qx './shlibs' || fail "libbrevonix-comm0 has no shlibs"
[ "$(dpkg-deb -f "$libdeb" Section)" = libs ] || fail "libbrevonix-comm0 is not in section libs"
for f in "lib/$multiarch/libbrevonix-comm.so.$version" "lib/$multiarch/libbrevonix-comm.so.0" \
         "lib/$multiarch/libbrevonix-comm.so" "lib/$multiarch/libbrevonix-comm.a" \
         "lib/$multiarch/pkgconfig/brevonix-comm.pc" \
         "lib/$multiarch/cmake/BrevonixComm/BrevonixCommConfig.cmake" \
         "lib/$multiarch/cmake/BrevonixComm/BrevonixCommConfigVersion.cmake" \
         include/brevonix/qxscomm.h include/brevonix/link_status.h include/brevonix/link_settings.h \
         share/man/man3/brevonix-comm.3.gz share/man/man3/QXSCommOpen.3.gz \
         share/doc/libbrevonix-comm0/copyright share/doc/libbrevonix-comm0/changelog.Debian.gz \
         share/doc/libbrevonix-comm-dev/copyright share/doc/libbrevonix-comm-dev/changelog.Debian.gz \
         share/doc/libbrevonix-comm-dev/examples/host/CMakeLists.txt \
         share/doc/libbrevonix-comm-dev/examples/equipment/CMakeLists.txt; do
  [ -e "$root/usr/$f" ] || fail "usr/$f missing"
done
lib_files=$(dpkg-deb -c "$libdeb" | awk '{ print $6 }')
grep -q 'include/\|\.a$\|pkgconfig' <<<"$lib_files" && fail "libbrevonix-comm0 holds development files"
soname=$(objdump -p "$libdir/libbrevonix-comm.so.$version" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libbrevonix-comm.so.0 ] || fail "soname is $soname"

echo "== installed headers"
for h in "$root"/usr/include/brevonix/*.h; do
  # Only standard headers (no "/") and other installed headers of the library.
  while read -r inc; do
    case "$inc" in
      \<brevonix/*\>) n=${inc#<brevonix/}; [ -e "$root/usr/include/brevonix/${n%>}" ] ||
                        fail "$(basename "$h") includes $inc, which is not installed" ;;
      \<*/*\>|\"*) fail "$(basename "$h") includes $inc" ;;
    esac
  done < <(sed -n 's/^#include *//p' "$h")
  echo "#include <brevonix/$(basename "$h")>" |
    c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$root/usr/include" -x c++ - ||
    fail "$(basename "$h") does not compile alone"
done

echo "== man -l on every section-3 page"
pages=0
for p in "$root"/usr/share/man/man3/*.3.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l --warnings "$p" 2>&1 >/dev/null) ||
    fail "man -l $(basename "$p") failed: $warnings"
  [ -z "$warnings" ] || fail "man -l $(basename "$p"): $warnings"
  pages=$((pages + 1))
done
echo "    $pages pages and links"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$root/usr/share/man/man3/brevonix-comm.3.gz" 2>/dev/null | head -n 8 | show

echo "== examples out of tree, CMake route: find_package(BrevonixComm 0.2)"
src=$work/src
cp -r "$root/usr/share/doc/libbrevonix-comm-dev/examples" "$src"
for ex in host equipment; do
  cmake -S "$src/$ex" -B "$work/cmake-$ex" -DCMAKE_PREFIX_PATH="$root/usr" >"$work/cmake-$ex.log" 2>&1 ||
    { cat "$work/cmake-$ex.log" >&2; fail "cmake for the $ex example"; }
  cmake --build "$work/cmake-$ex" >>"$work/cmake-$ex.log" 2>&1 ||
    { cat "$work/cmake-$ex.log" >&2; fail "build of the $ex example"; }
  grep -E 'Linking|Built target|Found' "$work/cmake-$ex.log" | show
done

echo "== examples out of tree, pkg-config route"
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
[ "$(pkg-config --modversion brevonix-comm)" = "$version" ] || fail "pkg-config names another version"
flags=$(pkg-config --cflags --libs brevonix-comm)
echo "    pkg-config --cflags --libs brevonix-comm: $flags"
for ex in host equipment; do
  # shellcheck disable=SC2086 # the flags are words
  c++ -std=c++20 -O1 -Wall -Wextra -Werror "$src/$ex/$ex.cpp" $flags -o "$work/pc-$ex" ||
    fail "pkg-config build of the $ex example"
done
# The static archive: the engine comes along as well.
# shellcheck disable=SC2046
c++ -std=c++20 -O1 "$src/host/host.cpp" $(pkg-config --cflags brevonix-comm) \
  "$libdir/libbrevonix-comm.a" -pthread -lrt -o "$work/static-host" ||
  fail "static build of the host example"
ldd "$work/static-host" | grep -q brevonix && fail "the static host example needs the shared library"
export LD_LIBRARY_PATH=$libdir  # the pkg-config builds carry no run path

echo "== host example <-> equipment example"
cd "$work"
port=$(free_port "$conv_port")
sed "s/^PORT\( *\)= *5000/PORT\1= $port/" "$src/equipment/equipment.ini" >equipment.ini
sed "s/^PORT\( *\)= *5000/PORT\1= $port/" "$src/host/host.ini" >host.ini
grep -q "^PORT .*= $port\$" equipment.ini host.ini || fail "the example settings no longer name port 5000"
"$work/cmake-equipment/example-equipment" equipment.ini >equipment.out 2>&1 &
equipment=$!
pids+=("$equipment")
wait_for equipment.out 'waiting for a host' 30 || fail "equipment example did not start"
timeout 60 "$work/pc-host" host.ini >host.out 2>&1 || fail "host example (pkg-config build) failed"
show host.out
grep -q '^RECV S1F2 ' host.out || fail "host example got no S1F2"
timeout 60 "$work/static-host" host.ini >static-host.out 2>&1 || fail "host example (static) failed"
grep -q '^RECV S1F2 ' static-host.out || fail "static host example got no S1F2"

echo "== secs-sim -> equipment example (S1F13)"
cat >sim.ini <<INI
[HOST]
SECSMODE = 0x00000041
HOST     = 127.0.0.1
PORT     = $port
DEVID    = 1
T3       = 10
INI
timeout 60 "$root/usr/bin/secs-sim" +i sim.ini +s HOST --send "S1F13 W" --count 1 --linger 500 \
  >sim.out 2>&1 || fail "secs-sim against the equipment example failed"
grep '^RECV\|^SEND' sim.out | show
grep -q '^RECV S1F14 ' sim.out || fail "secs-sim got no S1F14"
kill -TERM "$equipment"
rc=0
wait "$equipment" || rc=$?
[ "$rc" -eq 0 ] || fail "equipment example ended with $rc after SIGTERM"
show equipment.out
[ "$(grep -c '^RECV S1F1 W' equipment.out)" -eq 2 ] || fail "equipment example did not get S1F1 W twice"
grep -q '^RECV S1F13 W' equipment.out || fail "equipment example got no S1F13 W"

echo "== host example -> converter (HSMS port $conv_port) -> SECS-I equipment"
sed "s/^PORT\( *\)= *5000/PORT\1= $conv_port/" "$src/host/host.ini" >conv-host.ini
timeout 60 "$work/cmake-host/example-host" conv-host.ini >conv-host.out 2>&1 ||
  fail "host example against the converter failed"
show conv-host.out
grep -q '^RECV S1F2 ' conv-host.out || fail "host example got no S1F2 through the converter"
echo "library check passed"
