#!/usr/bin/env bash
# Builds the Debian package from a build tree with CPack, unpacks it into a scratch root and
# checks what a user gets: the client, its desktop entry and icons, the declared dependencies,
# the documentation and manual pages, the helper's unit and activation file (the programs they
# start are in the package; the unit is valid and hardened), the hardening of the programs,
# lintian's verdict, and the launch-at-login entry the installed client writes.
#   check_package.sh <build directory>
# Exits 77 (skipped) when the Debian packaging tools are not installed.
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate cpack lintian systemd-analyze readelf; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed (scripts/install-deps installs it)"
        exit 77
    fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A package of its own: the build tree's _CPack_Packages stays as scripts/package left it.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 \
    || { cat "$scratch/cpack.log"; fail "cpack -G DEB"; }
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || fail "expected one .deb, found: ${debs[*]}"
deb="${debs[0]}"
echo "built $(basename "$deb")"

[[ "$(dpkg-deb -f "$deb" Package)" == norvane ]] || fail "package name"
depends="$(dpkg-deb -f "$deb" Depends)"
# Declared by hand, and found by dpkg-shlibdeps in the client's shared libraries.
for needed in wireguard-tools nftables fonts-noto-color-emoji libqt6svg6 \
    qml6-module-qtquick-controls qml6-module-qtquick-layouts libqt6core6 libqt6quick6 \
    libsodium23; do
    [[ ",$depends," =~ [,\ ]$needed[\ ,\(] ]] || fail "Depends lacks $needed: $depends"
done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
[[ -x "$root/usr/bin/norvane" ]] || fail "usr/bin/norvane missing or not executable"
if readelf -d "$root/usr/bin/norvane" | grep -E 'R(UN)?PATH' | grep -q "$build"; then
    fail "the installed client still loads libraries from the build tree"
fi
desktop="$root/usr/share/applications/norvane.desktop"
[[ -f "$desktop" ]] || fail "usr/share/applications/norvane.desktop missing"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx 'Exec=norvane' "$desktop" || fail "the desktop entry does not start norvane"
grep -qx 'Icon=norvane' "$desktop" || fail "the desktop entry does not name the icon"
for size in 16 22 24 32 48 64 128 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/norvane.png"
    [[ -f "$icon" ]] || fail "icon ${size}x${size} missing"
    # A PNG's width and height are the big-endian words at bytes 16 and 20.
    read -r width height < <(od -An -tu1 -j16 -N8 "$icon" |
        awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
    [[ "$width $height" == "$size $size" ]] || fail "icon ${size}x${size} is ${width}x${height}"
done
[[ -f "$root/usr/share/icons/hicolor/scalable/apps/norvane.svg" ]] || fail "scalable icon missing"

# Debian's documentation: the copyright file, the changelog and the manual pages, compressed.
doc="$root/usr/share/doc/norvane"
[[ -f "$doc/copyright" ]] || fail "usr/share/doc/norvane/copyright missing"
for page in usr/share/doc/norvane/changelog.gz usr/share/man/man1/norvane.1.gz \
    usr/share/man/man8/norvane-helper.8.gz; do
    gzip -t "$root/$page" 2>/dev/null || fail "$page missing or not gzip"
done
[[ "$(zcat "$doc/changelog.gz" | sed -n 1p)" == "norvane ($(dpkg-deb -f "$deb" Version))"* ]] \
    || fail "the changelog's first entry is not this version"
for page in norvane.1 norvane-helper.8; do
    warnings="$(zcat "$root/usr/share/man/man${page##*.}/$page.gz" |
        LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l - 2>&1 >/dev/null || true)"
    [[ -z "$warnings" ]] || fail "man $page: $warnings"
done

# The helper's system service: whatever its unit and its activation file start is a program
# the package installs at that very path.
unit="$root/usr/lib/systemd/system/norvane-helper.service"
activation="$root/usr/share/dbus-1/system-services/net.norvane.Helper1.service"
[[ -f "$unit" && -f "$activation" ]] || fail "the helper's unit or activation file is missing"
programs=0
while IFS= read -r program; do
    [[ "$program" == /* && -x "$root$program" && -f "$root$program" ]] \
        || fail "a service file starts $program, which the package does not ship"
    programs=$((programs + 1))
done < <(sed -n -E 's/^(Exec|ExecStart)=[-+@!:]*([^ ]+).*/\2/p' "$unit" "$activation")
[[ $programs -eq 2 ]] || fail "expected one ExecStart and one Exec, found $programs"
grep -qx 'SystemdService=norvane-helper.service' "$activation" \
    || fail "the bus does not start the helper through its unit"
# The unit as systemd reads it, on this machine's own units (the bus's socket, /bin/mkdir), with
# the helper where the package was unpacked.
mkdir "$scratch/units"
sed "s|^ExecStart=/|ExecStart=$root/|" "$unit" >"$scratch/units/norvane-helper.service"
systemd-analyze verify --man=no "$scratch/units/norvane-helper.service" >"$scratch/verify.log" 2>&1 \
    || { cat "$scratch/verify.log"; fail "systemd-analyze verify"; }
[[ ! -s "$scratch/verify.log" ]] || { cat "$scratch/verify.log"; fail "systemd-analyze verify warns"; }
exposure="$(systemd-analyze security --offline=yes --no-pager \
    "$scratch/units/norvane-helper.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e < 2.5) }' \
    || fail "the helper's unit is exposed at ${exposure:-?} (systemd-analyze security), 2.5 at most"
echo "helper unit: verified, exposure $exposure"

# The programs link with full RELRO and immediate binding; an optimised build also has checked
# buffer functions (scripts/package builds the release preset).
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"
for program in usr/bin/norvane usr/libexec/norvane-helper; do
    dynamic="$(readelf -d "$root/$program")"
    grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program: no BIND_NOW"
    [[ "$(readelf -lW "$root/$program")" == *GNU_RELRO* ]] || fail "$program: no RELRO"
    if [[ "$build_type" != Debug ]]; then
        grep -Eq '__[a-z0-9_]+_chk' <<<"$(readelf --dyn-syms -W "$root/$program")" \
            || fail "$program: no fortified functions in a $build_type build"
    fi
done

# lintian: no error and no warning. Overridden tags, each with its reason, are in the
# package's own overrides file (usr/share/lintian/overrides/norvane).
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 \
    || { cat "$scratch/lintian.log"; fail "lintian"; }
echo "lintian: no error or warning; $(grep -c "^[IPNX]:" "$scratch/lintian.log" || true) notes below"

# The installed client, run without a display: its version, and launch at login on and off.
version="$("$root/usr/bin/norvane" --version)"
[[ "$version" == "norvane $(dpkg-deb -f "$deb" Version)" ]] || fail "--version says: $version"
export XDG_CONFIG_HOME="$scratch/config"
"$root/usr/bin/norvane" --autostart on >/dev/null
entry="$XDG_CONFIG_HOME/autostart/norvane.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx "Exec=$root/usr/bin/norvane" "$entry" || fail "the autostart entry starts another program"
"$root/usr/bin/norvane" --autostart off >/dev/null
[[ ! -e "$entry" ]] || fail "--autostart off left $entry"
status=0
"$root/usr/bin/norvane" --autostart sometimes 2>"$scratch/usage" || status=$?
[[ $status -eq 2 ]] && grep -q '^Usage: norvane' "$scratch/usage" \
    || fail "a bad option did not exit 2 with the usage line"
echo "package checks passed"
