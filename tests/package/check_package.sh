#!/usr/bin/env bash
# Checks the built Debian packages from a clean extraction of all of them into
# one scratch root: their contents, that the console package needs no
# graphical libraries, the extracted programs' --help and --version, one relay
# of S1F1 W / S1F2 between two extracted simulators through the extracted
# converter, with the shipped example settings moved to free ports; then the
# library (tests/package/check_library.sh): the examples built out of tree
# against the -dev package and run against each other, secs-sim and the converter.
#
#   tests/package/check_package.sh build-package/brevonix_<version>_<arch>.deb \
#       [build-package/brevonix-desktop_<version>_<arch>.deb] \
#       build-package/libbrevonix-comm0_<version>_<arch>.deb \
#       build-package/libbrevonix-comm-dev_<version>_<arch>.deb
set -euo pipefail
# Output is captured before grep -q reads it: with pipefail, a writer cut off
# by grep -q's early exit would fail the check at random.
usage="usage: $0 brevonix_*.deb [brevonix-desktop_*.deb] libbrevonix-comm0_*.deb libbrevonix-comm-dev_*.deb"
deb= desktop= libdeb= devdeb=
for f in "$@"; do
  case "$(dpkg-deb -f "$f" Package)" in
    brevonix) deb=$(realpath "$f") ;;
    brevonix-desktop) desktop=$(realpath "$f") ;;
    libbrevonix-comm0) libdeb=$(realpath "$f") ;;
    libbrevonix-comm-dev) devdeb=$(realpath "$f") ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
[ -n "$deb" ] && [ -n "$libdeb" ] && [ -n "$devdeb" ] || { echo "$usage" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$tmp"/work/*.out; do
    [ -f "$f" ] && { echo "--- $(basename "$f")" >&2; tail -n 40 "$f" >&2; }
  done
  exit 1
}

# wait_for, wait_established, free_port
. "$here/port_helpers.sh"

echo "== contents"
root=$tmp/root
for d in "$deb" "$libdeb" "$devdeb"; do dpkg-deb -x "$d" "$root"; done
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: brevonix$' <<<"$info" || fail "the first package is not brevonix: $info"
grep -q '^ Depends: .*libc6' <<<"$info" || fail "no shared-library dependencies in: $info"
grep -q 'the user guide. It needs no graphical libraries.' <<<"$info" ||
  fail "the package description lost its sentence: $info"
depends=$(sed -n 's/^ Depends: //p' <<<"$info")
if grep -Eiq 'qt6|libx11|libxcb|libgl|libegl|libfontconfig' <<<"$depends"; then
  fail "the console package needs graphical libraries: $depends"
fi
version=$(dpkg-deb -f "$deb" Version)
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
for s in postinst prerm postrm; do
  grep -qx "./$s" <<<"$control" || fail "maintainer script $s missing"
done
changelog=$(zcat "$root/usr/share/doc/brevonix/changelog.Debian.gz" | head -n 1)
[ "$changelog" = "brevonix ($version) unstable; urgency=medium" ] ||
  fail "the changelog's last entry is not $version: $changelog"
# The service as packaged for a line, rated by systemd's own security check.
if command -v systemd-analyze >/dev/null 2>&1; then
  unitdir=$(mktemp -d)
  cp "$root/usr/lib/systemd/system/brevonix-cli@.service" "$unitdir/brevonix-cli@line1.service"
  exposure=$(systemd-analyze security --offline=true "$unitdir/brevonix-cli@line1.service" 2>/dev/null |
             sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  rm -rf "$unitdir"
  echo "brevonix-cli@line1.service exposure: ${exposure:-unknown}"
  [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' ||
    fail "the unit's exposure is ${exposure:-unknown}, above 2.5"
fi
copyright="$root/usr/share/doc/brevonix/copyright"
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$copyright" || fail "the copyright file does not name Apache-2.0"
for f in usr/bin/brevonix-cli usr/bin/secs-sim \
         usr/share/brevonix/examples/Brevonix.ini usr/share/brevonix/examples/secs-sim.ini \
         usr/share/brevonix/examples/equipment.rules usr/share/brevonix/examples/gem.sml \
         usr/share/brevonix/examples/line1.ini \
         "usr/lib/systemd/system/brevonix-cli@.service" usr/lib/sysusers.d/brevonix.conf \
         usr/share/man/man1/brevonix-cli.1.gz usr/share/man/man1/secs-sim.1.gz \
         usr/share/doc/brevonix/copyright usr/share/doc/brevonix/user-guide.md \
         usr/share/doc/brevonix/configuration.md usr/share/doc/brevonix/troubleshooting.md \
         usr/share/brevonix/monitoring/brevonix-rules.yml \
         usr/share/brevonix/monitoring/brevonix-rules.test.yml \
         usr/share/brevonix/monitoring/brevonix-dashboard.json; do
  [ -e "$root/$f" ] || fail "$f missing"
done
# The shipped rules as installed pass promtool (when it is there).
if command -v promtool >/dev/null; then
  (cd "$root/usr/share/brevonix/monitoring" && promtool check rules brevonix-rules.yml >/dev/null &&
     promtool test rules brevonix-rules.test.yml >/dev/null) || fail "shipped rules fail promtool"
fi
[ ! -e "$root/usr/bin/Brevonix" ] || fail "the console package holds the desktop program"
unit="$root/usr/lib/systemd/system/brevonix-cli@.service"
grep -qx 'ExecStart=/usr/bin/brevonix-cli +i %i.ini' "$unit" || fail "unit runs something else"
grep -qx 'Type=notify' "$unit" || fail "unit is not of the notify type"
grep -q '^WatchdogSec=[1-9]' "$unit" || fail "unit has no watchdog"
grep -qx 'Restart=on-failure' "$unit" || fail "unit is not restarted on failure"
for f in "$root"/usr/share/man/man1/*.1.gz; do
  [ -L "$f" ] && continue
  grep -q '^\.TH ' <<<"$(zcat "$f")" || fail "$f is not a man page"
done
if [ -n "$desktop" ]; then
  dinfo=$(dpkg-deb --info "$desktop")
  grep -q '^ Package: brevonix-desktop$' <<<"$dinfo" || fail "the second package is not brevonix-desktop"
  grep -q "^ Depends: .*brevonix (= $version)" <<<"$dinfo" || fail "brevonix-desktop does not depend on brevonix: $dinfo"
  dpkg-deb -x "$desktop" "$root"
  [ -e "$root/usr/bin/Brevonix" ] || fail "usr/bin/Brevonix missing"
  [ "$(readlink "$root/usr/bin/BrevonixE")" = Brevonix ] || fail "BrevonixE is not a link to Brevonix"
  for f in usr/share/applications/brevonix.desktop \
           usr/share/icons/hicolor/scalable/apps/brevonix.svg \
           usr/share/man/man1/Brevonix.1.gz usr/share/man/man1/BrevonixE.1.gz \
           usr/share/doc/brevonix-desktop/copyright; do
    [ -e "$root/$f" ] || fail "$f missing"
  done
  grep -q "^Brevonix Version $version " <<<"$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/Brevonix" --version)" ||
    fail "Brevonix --version does not print $version"
fi

echo "== --help and --version"
bin=$root/usr/bin
grep -q '^Usage: brevonix-cli \[options\]' <<<"$("$bin/brevonix-cli" --help)" || fail "brevonix-cli --help"
grep -q "^Brevonix Version $version " <<<"$("$bin/brevonix-cli" --version)" ||
  fail "brevonix-cli --version does not print $version"
grep -q "^secs-sim $version\$" <<<"$("$bin/secs-sim" --version)" || fail "secs-sim --version"

echo "== relay S1F1 W / S1F2 through the converter"
work=$tmp/work
mkdir -p "$work/log/sim"
cp "$root"/usr/share/brevonix/examples/* "$work/"
secs_port=$(free_port)
hsms_port=$(free_port "$secs_port")
sed -i -e "s/^PORT\( *\)= *5001/PORT\1= $secs_port/" -e "s/^PORT\( *\)= *5000/PORT\1= $hsms_port/" \
  "$work/Brevonix.ini" "$work/secs-sim.ini"
[ "$(grep -c "^PORT .*= $secs_port\$" "$work/Brevonix.ini" "$work/secs-sim.ini" | grep -c ':1$')" -eq 2 ] ||
  fail "the example settings no longer name ports 5001 and 5000"

cd "$work"
"$bin/brevonix-cli" +i "$work/Brevonix.ini" >cli.out 2>&1 &
cli=$!
pids+=("$cli")
wait_for cli.out '^STATUS| ' 30 || fail "converter did not start"
"$bin/secs-sim" +i secs-sim.ini +s EQUIPMENT --rules equipment.rules >equipment.out 2>&1 &
pids+=($!)
wait_established "$secs_port" 30 || fail "equipment simulator did not connect"
timeout 120 "$bin/secs-sim" +i secs-sim.ini +s HOST --send "S1F1 W" --every 500 --count 2 \
  --linger 3000 >host.out 2>&1 || fail "host simulator failed"
grep -q '^RECV S1F2 ' host.out || fail "host got no S1F2"
grep -q '^RECV S1F1 W ' equipment.out || fail "equipment got no S1F1 W"
grep -q '^SECS| .*S1F2' cli.out || fail "converter shows no S1F2 on the SECS-I side"
grep -q '^HSMS| .*S1F1' cli.out || fail "converter shows no S1F1 on the HSMS side"
ls log/*.trc >/dev/null 2>&1 || fail "converter wrote no trace file into log/"

# The library: built against the scratch root, one run against this converter.
"$here/check_library.sh" "$root" "$libdeb" "$devdeb" "$tmp/library" "$hsms_port" ||
  fail "library check"
cd "$work"

kill -TERM "$cli"
rc=0
wait "$cli" || rc=$?
[ "$rc" -eq 0 ] || fail "converter ended with $rc after SIGTERM"
echo "package check passed: $(basename "$deb") $(basename "$libdeb") $(basename "$devdeb")"
