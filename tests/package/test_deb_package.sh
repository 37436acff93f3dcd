#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 Glimmora developers
#
# SPDX-License-Identifier: GPL-3.0-or-later

# The Debian package as a user gets it: cpack builds it, dpkg-deb unpacks it into a scratch root
# (nothing is installed on this machine), its files and control fields are checked, its desktop
# entry and AppStream metainfo validated, its licence and documentation checked, lintian run on it,
# its binaries checked for Debian's hardening, and the unpacked program is started with a fresh home
# folder: its window "Glimmora" must appear and its receiver must answer /healthz on port 8788,
# with the program finding its library and UI through its own tree, not the build tree.
#
# Usage: test_deb_package.sh <source dir> <build dir> <project version> <cpack> <Qt QML dir>
# Exits 77 (a skip for CTest) with the reason when a tool it needs is missing.
set -uo pipefail

source_dir=$1
build_dir=$2
version=$3
cpack=$4
qt_qml_dir=$5

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
skip() {
    echo "SKIP: $*"
    exit 77
}
ok() { echo "ok: $*"; }

for tool in "$cpack" dpkg-deb dpkg-shlibdeps dpkg-query desktop-file-validate appstreamcli \
    gst-inspect-1.0 readelf lintian hardening-check man; do
    command -v "$tool" >/dev/null ||
        skip "'$tool' is not installed (bash scripts/deps.sh --test installs what this test needs)"
done

scratch=$build_dir/tests/package/scratch
rm -rf "$scratch"
mkdir -p "$scratch/out" "$scratch/root"

# --- Build the package ---------------------------------------------------------------------
if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch/out" \
    >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    echo "FAIL: cpack could not build the package (is everything built? cmake --build build)"
    exit 1
fi
arch=$(dpkg --print-architecture)
deb=$scratch/out/glimmora_${version}_${arch}.deb
[[ -f $deb ]] || {
    ls -l "$scratch/out"
    echo "FAIL: no $deb"
    exit 1
}
ok "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# --- Control fields ------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == glimmora ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version is '$(field Version)', the project's is $version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)'"
[[ -n $(field Description) ]] || fail "no Description"
# Package names in Depends, one a line, without versions or alternatives' bars.
depends=$(field Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sed '/^$/d')
depends_on() { grep -qxF "$1" <<<"$depends"; }
# dpkg-shlibdeps ran: the libraries the binaries link are there.
for lib in libqt6core6 libqt6quick6 libgstreamer1.0-0 libc6; do
    depends_on "$lib" || fail "Depends lacks $lib: shlibdeps did not run?"
done
depends_on fonts-noto-color-emoji || fail "Depends lacks fonts-noto-color-emoji"

# Every GStreamer element the code creates or requires by name is loaded at run time: the package
# that holds its plug-in must be a dependency. The names come from the code itself, so a new
# element from a package not listed fails here.
export GST_REGISTRY=$scratch/gst-registry.bin
elements=$(
    grep -rhoE '(makeElement|makeFirst|hasFactory)\(\{?"[^)]*\)' "$source_dir/src" |
        grep -oE '"[a-z0-9_]+"'
    sed -n '/requiredFactories\[\] = {/,/};/p' "$source_dir"/src/core/webrtc/gst/*.cpp "$source_dir"/src/core/webrtc/gst/*/*.cpp |
        grep -oE '"[a-z0-9_]+"'
)
# Element names can also be defaults held in strings (the audio sink): keep those that GStreamer
# knows as elements.
for word in $(grep -rhoE 'QStringLiteral\("[a-z0-9_]+"\)' "$source_dir/src/core/webrtc" |
    grep -oE '"[a-z0-9_]+"' | tr -d '"' | sort -u); do
    gst-inspect-1.0 "$word" 2>/dev/null | grep -q '^Factory Details' && elements+=$'\n'"$word"
done
elements=$(tr -d '"' <<<"$elements" | sort -u)
[[ $(wc -l <<<"$elements") -ge 10 ]] || fail "found only these elements in the code: $elements"
for element in $elements; do
    plugin=$(gst-inspect-1.0 "$element" 2>/dev/null | awk '$1 == "Filename" {print $2; exit}')
    if [[ -z $plugin ]]; then
        fail "element $element is not installed here, so its package cannot be checked"
        continue
    fi
    # On a merged-/usr system GStreamer may name the plug-in by its /lib path; dpkg knows /usr/lib.
    package=$(dpkg-query -S "$(realpath -e "$plugin")" 2>/dev/null | head -1 | cut -d: -f1)
    if depends_on "$package"; then
        ok "element $element: $package"
    else
        fail "element $element comes from $package, which is not in Depends"
    fi
done

# When an element is missing, the engine tells the user which package to install, from its own
# table: each entry must name the package that really holds the element's plug-in, and every
# element the engine requires at start must have an entry.
engine_source=$source_dir/src/core/webrtc/gst/gst_engine.cpp
table=$(sed -n '/elementPackages\[\] = {/,/^};/p' "$engine_source" |
    grep -oE '\{"[a-z0-9_]+", "[^"]+"\}' | tr -d '{}" ')
[[ $(wc -l <<<"$table") -ge 8 ]] || fail "the engine's element-to-package table is not readable: $table"
while IFS=, read -r element named; do
    plugin=$(gst-inspect-1.0 "$element" 2>/dev/null | awk '$1 == "Filename" {print $2; exit}')
    [[ -z $plugin ]] && continue # not installed here: nothing to compare with
    package=$(dpkg-query -S "$(realpath -e "$plugin")" 2>/dev/null | head -1 | cut -d: -f1)
    [[ $package == "$named" ]] || fail "the engine names $named for $element, which comes from $package"
done <<<"$table"
for element in $(sed -n '/requiredFactories\[\] = {/,/};/p' "$engine_source" | grep -oE '"[a-z0-9_]+"' | tr -d '"'); do
    grep -q "^$element," <<<"$table" || fail "the engine requires $element but names no package for it"
done

# Likewise every QML module the screens import (their own module "Glimmora" is in the library),
# and what those modules import in turn (Qt Quick Controls loads its templates, its style's base,
# the window module and the worker script module beneath the screens).
queue=$(grep -rhoE '^import [A-Za-z0-9.]+' "$source_dir/src/ui/qml" | awk '{print $2}' | sort -u)
direct=" $(tr '\n' ' ' <<<"$queue") "
seen=" Glimmora "
while [[ -n $queue ]]; do
    module=$(head -1 <<<"$queue")
    queue=$(tail -n +2 <<<"$queue")
    [[ $seen == *" $module "* ]] && continue
    seen+="$module "
    if [[ $module == org.freedesktop.gstreamer.* ]]; then
        # No qmldir: GStreamer's Qt plug-in registers it when its sink is made, and the sink's
        # package is checked with the elements above.
        ok "QML module $module: registered by GStreamer's qml6glsink"
        continue
    fi
    qmldir=$qt_qml_dir/${module//.//}/qmldir
    package=$(dpkg-query -S "$qmldir" 2>/dev/null | head -1 | cut -d: -f1)
    if [[ -z $package && $direct == *" $module "* ]]; then
        fail "QML module $module: no installed package holds $qmldir"
        continue
    elif [[ -z $package ]]; then
        # Imported by a file the screens never use (Basic's SelectionRectangle imports Shapes);
        # the program below starts without it.
        echo "note: QML module $module is not installed here; not a dependency"
        continue
    elif depends_on "$package"; then
        ok "QML module $module: $package"
    else
        fail "QML module $module comes from $package, which is not in Depends"
    fi
    # What its qmldir names, and what its own QML files import (Material's ComboBox and Menu
    # import QtQuick.Window).
    more=$(
        sed -nE 's/^(default import|import|depends) ([A-Za-z.]+).*/\2/p' "$qmldir"
        grep -hoE '^import [A-Za-z.]+' "$(dirname "$qmldir")"/*.qml 2>/dev/null | awk '{print $2}'
    )
    [[ -n $more ]] && queue+=$'\n'"$more"
    queue=$(sed '/^$/d' <<<"$queue")
done

# --- Files ---------------------------------------------------------------------------------
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
id=io.glimmora.Glimmora
expected=(
    usr/bin/glimmora
    usr/lib/glimmora/libglimmora-app.so
    usr/share/doc/glimmora/copyright
    usr/share/doc/glimmora/changelog.gz
    usr/share/man/man1/glimmora.1.gz
    usr/share/applications/$id.desktop
    usr/share/metainfo/$id.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$id.svg
    usr/lib/firewalld/services/glimmora.xml
    etc/ufw/applications.d/glimmora
)
for size in 16 24 32 48 64 128 256 512; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
actual=$(cd "$root" && find . -type f -printf '%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [[ $actual == "$wanted" ]]; then
    ok "the package holds exactly the ${#expected[@]} expected files"
else
    fail "file list differs (< expected, > in the package):"
    diff <(echo "$wanted") <(echo "$actual")
fi
[[ -x $root/usr/bin/glimmora ]] || fail "usr/bin/glimmora is not executable"
# Files under /etc are the administrator's: upgrades must not overwrite their edits.
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles 2>/dev/null)
[[ $conffiles == /etc/ufw/applications.d/glimmora ]] || fail "conffiles is '$conffiles'"
# For PNGs, the size in the folder name is the image's size.
for size in 16 256; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4 "x" $7*256+$8}')
    [[ $dims == "${size}x${size}" ]] || fail "$(basename "$(dirname "$(dirname "$png")")") icon is $dims"
done

# The program finds its library relative to itself.
runpath=$(readelf -d "$root/usr/bin/glimmora" | sed -nE 's/.*R(UN)?PATH.*\[(.*)\]/\2/p')
[[ $runpath == '$ORIGIN/../lib/glimmora' ]] || fail "the program's RUNPATH is '$runpath'"
if readelf -d "$root/usr/lib/glimmora/libglimmora-app.so" | grep -qE 'R(UN)?PATH'; then
    fail "the library keeps a RUNPATH: $(readelf -d "$root/usr/lib/glimmora/libglimmora-app.so" | grep PATH)"
fi
if grep -qF "$build_dir" "$root/usr/bin/glimmora" "$root/usr/lib/glimmora/libglimmora-app.so"; then
    fail "an installed binary names the build folder $build_dir"
fi
# No test hook ships: the control input of the test build (tests/host/test_control.h) would let
# anything that can write to the program's stdin click and read the screens, the PIN included.
for hook in TestControl GLIMMORA_TEST_CONTROL 'ctl: ready'; do
    if grep -qaF "$hook" "$root/usr/bin/glimmora" "$root/usr/lib/glimmora/libglimmora-app.so"; then
        fail "an installed binary holds the test hook's '$hook'"
    else
        ok "no '$hook' in the installed binaries"
    fi
done

# --- Desktop entry, metainfo, firewall profiles -------------------------------------------
desktop=$root/usr/share/applications/$id.desktop
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
if out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $out ]]; then
    ok "desktop-file-validate"
else
    fail "desktop-file-validate: $out"
fi
if out=$(appstreamcli validate --no-net "$metainfo" 2>&1); then
    ok "appstreamcli validate"
else
    fail "appstreamcli validate: $out"
fi
desktop_key() { sed -nE "s/^$1=//p" "$desktop"; }
[[ $(desktop_key Name) == Glimmora ]] || fail "desktop Name is '$(desktop_key Name)'"
[[ -x $root/usr/bin/$(desktop_key Exec | cut -d' ' -f1) ]] || fail "desktop Exec '$(desktop_key Exec)' is not in usr/bin"
[[ $(desktop_key Icon) == "$id" ]] || fail "desktop Icon is '$(desktop_key Icon)'"
grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $id.desktop"
grep -qF "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
newest=$(grep -oE '<release version="[^"]+"' "$metainfo" | head -1 | cut -d'"' -f2)
[[ $newest == "$version" ]] || fail "the metainfo's newest release is '$newest', the package's $version"
firewalld=$root/usr/lib/firewalld/services/glimmora.xml
grep -qE '<port protocol="tcp" port="8788"/>' "$firewalld" || fail "firewalld service lacks TCP 8788"
grep -qE '<port protocol="udp" port="41337"/>' "$firewalld" || fail "firewalld service lacks UDP 41337"
[[ $(grep -c '<port ' "$firewalld") == 2 ]] || fail "firewalld service opens more than two ports"
ufw=$root/etc/ufw/applications.d/glimmora
[[ $(head -1 "$ufw") == "[Glimmora]" ]] || fail "ufw profile is not named Glimmora"
grep -qxF 'ports=8788/tcp|41337/udp' "$ufw" || fail "ufw profile ports: $(grep ports= "$ufw")"

# --- Licence, changelog, manual page -----------------------------------------------------
# One licence, said the same way in the copyright file (DEP-5), the metainfo and the project's
# LICENSE; the icon has a paragraph of its own.
copyright=$root/usr/share/doc/glimmora/copyright
[[ $(head -1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fail "the copyright file is not machine-readable (DEP-5): $(head -1 "$copyright")"
# The License of each Files paragraph, keyed by its Files line.
files_licence() {
    awk -v files="$1" '/^Files: / {f = substr($0, 8)} /^License: / && f == files {print substr($0, 10); exit}' "$copyright"
}
[[ $(files_licence '*') == GPL-3+ ]] || fail "the copyright file's licence for * is '$(files_licence '*')'"
[[ -n $(files_licence 'packaging/icons/*') ]] || fail "the copyright file says nothing of the icon"
for licence in $(sed -nE 's/^License: ([^ ]+)$/\1/p' "$copyright" | sort -u); do
    # Every short name used needs its text: a stand-alone paragraph that points at Debian's copy.
    awk -v l="$licence" '/^License: / {inside = ($0 == "License: " l) && !files} /^Files: / {files = 1}
        /^$/ {files = 0; inside = 0} inside && /common-licenses/ {found = 1} END {exit !found}' "$copyright" ||
        fail "the copyright file has no text for the licence $licence"
done
spdx=$(sed -nE 's:.*<project_license>(.*)</project_license>.*:\1:p' "$metainfo")
[[ $spdx == GPL-3.0-or-later ]] || fail "the metainfo's licence is '$spdx', the copyright file's GPL-3+"
grep -qE '^ +GNU GENERAL PUBLIC LICENSE$' "$source_dir/LICENSE" && grep -qE '^ +Version 3, ' "$source_dir/LICENSE" ||
    fail "LICENSE is not the GPL version 3"
grep -qF 'GPL-3.0-or-later' "$source_dir/README.md" || fail "the README does not name the licence"
# Debian's changelog, made from the version: its newest entry is this version, and the file is
# compressed without a name or time stamp (the same sources give the same package).
changelog=$root/usr/share/doc/glimmora/changelog.gz
[[ $(gzip -dc "$changelog" | head -1) == "glimmora ($version) "* ]] ||
    fail "the changelog's newest entry is '$(gzip -dc "$changelog" | head -1)'"
gzip -lv "$changelog" >/dev/null && [[ $(od -An -tu4 -j4 -N4 "$changelog" | tr -d ' ') == 0 ]] ||
    fail "changelog.gz carries a time stamp"
# The manual page renders without a warning.
if out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
    "$root/usr/share/man/man1/glimmora.1.gz" 2>&1 >/dev/null) && [[ -z $out ]]; then
    ok "the manual page renders"
else
    fail "the manual page: $out"
fi
for word in 8788 41337 preferences.json XDG_CONFIG_HOME; do
    gzip -dc "$root/usr/share/man/man1/glimmora.1.gz" | grep -qF "$word" || fail "the manual page does not mention $word"
done

# --- Maintainer scripts, hardening, lintian ---------------------------------------------------
# The private library is found through the program's RUNPATH: ldconfig has nothing to do, and
# the package has no maintainer scripts at all.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$')
[[ -z $scripts ]] || fail "the package has maintainer scripts: $scripts"
# Built with Debian's hardening flags (dpkg-buildflags with hardening=+all). Control-flow
# protection is not among Debian 12's defaults, so it is not asked for.
for binary in usr/bin/glimmora usr/lib/glimmora/libglimmora-app.so; do
    report=$(hardening-check --nocfprotection "$root/$binary" 2>&1)
    status=$?
    for feature in 'Stack protected' 'Fortify Source functions' 'Read-only relocations' 'Immediate binding'; do
        grep -qE "^ $feature: yes" <<<"$report" || { status=1; }
    done
    if ((status == 0)); then
        ok "hardening of $binary"
    else
        fail "hardening of $binary:"$'\n'"$report"
    fi
done
# What a Debian developer's checker says. No error and no warning may remain; overrides live in
# the package (usr/share/lintian/overrides/glimmora), each with the reason beside it.
lintian_out=$(lintian --fail-on error,warning --display-info "$deb" 2>&1)
lintian_status=$?
echo "--- lintian"
[[ -n $lintian_out ]] && echo "$lintian_out"
if ((lintian_status == 0)) && ! grep -qE '^[EW]: ' <<<"$lintian_out"; then
    ok "lintian: no error, no warning"
else
    fail "lintian reports errors or warnings (exit code $lintian_status)"
fi

# --- Run the unpacked program ---------------------------------------------------------------
if ((failures)); then
    echo "$failures check(s) failed; the program is not started"
    exit 1
fi
[[ -n ${DISPLAY:-} ]] || skip "package checks passed; no X display to start the program on (run under scripts/with-test-env.sh)"
[[ $(id -u) == 0 ]] || skip "package checks passed; starting the program in a network namespace needs root"
for tool in ip unshare nsenter setpriv curl xwininfo xprop; do
    command -v "$tool" >/dev/null || skip "package checks passed; '$tool' is not installed"
done

pid=
cleanup() {
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
        kill "$pid"
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && kill -9 "$pid"
    fi
}
trap cleanup EXIT
# Its own namespace: port 8788 is free there whatever else runs on this machine, and nothing it
# sends (discovery beacons) leaves it. The namespace has no name: it ends with the program, and
# the program ends with this script (however this script ends).
unshare --net true 2>/dev/null || skip "package checks passed; cannot create a network namespace"

home=$scratch/home
mkdir -p "$home"/{config,data,cache,runtime}
chmod 700 "$home/runtime"
# A clean environment: no LD_LIBRARY_PATH, QML_IMPORT_PATH or plug-in paths from the build; a
# home of its own, as on a first start.
env_vars=(HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
    XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime" PATH=/usr/bin:/bin
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb)
[[ -n ${PULSE_SERVER:-} ]] && env_vars+=(PULSE_SERVER="$PULSE_SERVER")
[[ -n ${XAUTHORITY:-} ]] && env_vars+=(XAUTHORITY="$XAUTHORITY")
unshare --net setpriv --pdeathsig KILL \
    bash -c 'ip link set lo up && exec "$@"' namespace env -i "${env_vars[@]}" \
    "$root/usr/bin/glimmora" >"$scratch/program.log" 2>&1 &
pid=$! # unshare, setpriv and bash each replace themselves: this is the program

window=
healthz=
for _ in $(seq 240); do
    kill -0 "$pid" 2>/dev/null || break
    # The top-level window has a class; Qt's hidden client-leader window of the same name has none.
    [[ -z $window ]] && window=$(xwininfo -root -tree 2>/dev/null |
        grep -F '"Glimmora": ("' | awk '{print $1}' | head -1)
    [[ -n $window ]] && ! xwininfo -id "$window" | grep -q 'Map State: IsViewable' && window=
    [[ -z $healthz ]] && healthz=$(nsenter --net="/proc/$pid/ns/net" curl -s --max-time 2 http://127.0.0.1:8788/healthz)
    [[ -n $window && $healthz == ok ]] && break
    sleep 0.5
done

if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    fail "the program ended (exit code $?) before its window and server were up"
fi
[[ -n $window ]] && ok "window \"Glimmora\" appeared ($window)" || fail "no window \"Glimmora\" appeared"
[[ $healthz == ok ]] && ok "GET /healthz on 8788 answered ok" || fail "GET /healthz on 8788 answered '$healthz'"
if [[ -n $window ]]; then
    # The desktop matches the window to the menu entry by its class.
    class=$(xprop -id "$window" WM_CLASS | grep -oE '"[^"]*"$' | tr -d '"')
    [[ $class == "$(desktop_key StartupWMClass)" ]] ||
        fail "the window's class is '$class', the desktop entry's StartupWMClass '$(desktop_key StartupWMClass)'"
fi
# The library it runs is the unpacked one.
if [[ -r /proc/$pid/maps ]]; then
    loaded=$(grep -oE '/[^ ]*libglimmora-app\.so' "/proc/$pid/maps" | sort -u)
    [[ $loaded == "$root/usr/lib/glimmora/libglimmora-app.so" ]] ||
        fail "the program loaded '$loaded', not the unpacked library"
fi
if ((failures)); then
    echo "--- program output"
    cat "$scratch/program.log"
    echo "$failures check(s) failed"
    exit 1
fi
echo "all package checks passed"
