#!/usr/bin/env bash
# The desktop entries and the AppStream data validate, and the Debian package made from this
# build holds exactly the installed programs and their files, stripped, with its dependencies
# taken from the shared libraries plus python3 (no -dev package), and lintian finds no error.
set -uo pipefail

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps readelf lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "package: $tool is missing" >&2
    exit 77
  fi
done
src=$ZV_SOURCE_DIR
build=$ZV_BUILD_DIR
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# the entries and the metadata, as software centres and menus read them
for entry in "$src/dashboard/zel-vora.desktop" "$src/agent/shell/zelvora-menu.desktop" \
  "$src/packaging/zel-vora-menu-autostart.desktop"; do
  out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate $(basename "$entry"): $out"
done
appstreamcli validate --no-net "$src"/packaging/*.metainfo.xml || fail "appstreamcli validate"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$ZV_CPACK" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
  exit 1
fi
debs=("$work"/out/zel-vora_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || { fail "no zel-vora_*.deb"; exit 1; }

# every file in the package is one of the product's, under /usr (configuration under /etc)
allowed='^\./(usr/bin/(ZelVora|ZelVoraMenu|zelvora-snapshot)'
allowed+='|usr/share/zel-vora/app/backend/(server\.py|exporter\.py|access\.py|static/(index\.html|app\.js|style\.css|favicon\.svg|figures\.js|figures\.css))'
allowed+='|usr/share/applications/(zel-vora|zelvora-menu)\.desktop'
allowed+='|usr/share/icons/hicolor/(16x16|22x22|24x24|32x32|48x48|64x64|128x128|256x256)/apps/zel-vora\.png'
allowed+='|usr/share/metainfo/io\.github\.zelvora\.ZelVora(Menu)?\.metainfo\.xml'
allowed+='|usr/share/doc/zel-vora/(copyright|changelog\.gz)'
allowed+='|usr/share/man/man1/(ZelVora|ZelVoraMenu|zelvora-snapshot)\.1\.gz'
allowed+='|usr/share/zel-vora/autostart/zelvora-menu\.desktop'
allowed+='|etc/xdg/autostart/zelvora-menu\.desktop)$'
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/files"
echo "package files:"
sed 's/^/  /' "$work/files"
strays=$(grep -Ev "$allowed" "$work/files")
[ -z "$strays" ] || fail "files that are not the product's: $strays"
for must in usr/bin/ZelVora usr/bin/ZelVoraMenu usr/bin/zelvora-snapshot usr/share/zel-vora/app/backend/server.py \
  usr/share/zel-vora/app/backend/exporter.py usr/share/zel-vora/app/backend/access.py \
  usr/share/applications/zel-vora.desktop usr/share/applications/zelvora-menu.desktop \
  etc/xdg/autostart/zelvora-menu.desktop usr/share/icons/hicolor/256x256/apps/zel-vora.png \
  usr/share/icons/hicolor/16x16/apps/zel-vora.png usr/share/metainfo/io.github.zelvora.ZelVora.metainfo.xml \
  usr/share/doc/zel-vora/copyright usr/share/zel-vora/autostart/zelvora-menu.desktop; do
  grep -qx "\./$must" "$work/files" || fail "missing $must"
done

# the autostart entry is a link to the packaged file, so `apt remove` takes it away
dpkg-deb -e "$deb" "$work/control"
[ ! -s "$work/control/conffiles" ] || fail "conffiles, which apt remove would leave behind: $(cat "$work/control/conffiles")"
link=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv | grep ' \./etc/xdg/autostart/zelvora-menu.desktop -> ')
grep -q -- '-> /usr/share/zel-vora/autostart/zelvora-menu.desktop$' <<<"$link" || fail "autostart entry: $link"

# dependencies: from the libraries the programs link, plus the server's interpreter
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Installed-Size: $(dpkg-deb -f "$deb" Installed-Size) KiB, package $(stat -c %s "$deb") bytes"
tr ',' '\n' <<<"$depends" | grep -q '^ *python3\( \|$\)' || fail "python3 is not a dependency"
for lib in libqt6webenginewidgets6 libqt6widgets6 libqt6dbus6 libxcb-ewmh2 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "no dependency on $lib"
done
if grep -q -- '-dev\b' <<<"$depends"; then fail "a -dev package among the dependencies"; fi

# stripped programs, and nothing that names this build or checkout
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
for program in "$work"/root/usr/bin/*; do
  if readelf -S "$program" | grep -Eq '\.(symtab|debug_info)\b'; then fail "$(basename "$program") is not stripped"; fi
done
# (a sanitizer build keeps its source paths for its reports: no package to ship)
if [ "${ZV_SANITIZED_BUILD:-0}" != 1 ]; then
  if grep -rlF "$build" "$work/root" >"$work/leaks" || grep -rlF "$src/" "$work/root" >>"$work/leaks"; then
    fail "files that name the build or source folder: $(sed "s|$work/root||" "$work/leaks" | sort -u | tr '\n' ' ')"
  fi
fi
# the packaged data validates as a tree, icons and launchables included
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree"

lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
echo "lintian:"
sed 's/^/  /' "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed"
