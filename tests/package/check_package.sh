#!/usr/bin/env bash
# Builds the Debian package from a build tree with CPack, unpacks it into a scratch root and
# checks what a user gets: the client, its desktop entry and icons, the declared dependencies,
# and the launch-at-login entry the installed client writes.
#   check_package.sh <build directory>
# Exits 77 (skipped) when the Debian packaging tools are not installed.
set -euo pipefail
build="$(cd "$1" && pwd)"
for tool in dpkg-deb dpkg-shlibdeps desktop-file-validate cpack; do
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
