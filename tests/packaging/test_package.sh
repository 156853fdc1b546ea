#!/usr/bin/env bash
# The desktop entries and the AppStream data validate, and the two Debian packages made from this
# build hold exactly the installed programs and their files: zel-vora (the agent, the snapshot
# program, icons, autostart entry) and zel-vora-dashboard (the dashboard app and its server). The
# programs are stripped and hardened, the dependencies come from the shared libraries plus python3
# (no -dev package), the agent alone pulls in no web engine, and lintian finds no error, no warning
# and no hardening note.
set -uo pipefail

for tool in desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps readelf lintian apt-get; do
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
for entry in "$src/dashboard/io.github.zelvora.zelvora.desktop" "$src/agent/shell/io.github.zelvora.zelvora_menu.desktop" \
  "$src/packaging/zel-vora-menu-autostart.desktop"; do
  out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate $(basename "$entry"): $out"
done
# each desktop entry's file name is its AppStream id
for meta in "$src"/packaging/*.metainfo.xml; do
  out=$(appstreamcli validate --pedantic --no-net "$meta" 2>&1) || fail "appstreamcli validate $(basename "$meta"): $out"
  grep -q '^[IWEP]:\|^  [IWEP]:' <<<"$out" && fail "appstreamcli validate --pedantic $(basename "$meta"): $out"
  id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$meta" | head -n1)
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$meta" || fail "$id: the launchable is not $id.desktop"
  [ -n "$(find "$src/agent" "$src/dashboard" -name "$id.desktop")" ] || fail "$id: no desktop entry $id.desktop"
  grep -q '<url type="homepage">' "$meta" || fail "$id: no homepage"
  grep -q '<developer_name>' "$meta" || fail "$id: no developer_name"
  grep -q '<content_rating' "$meta" || fail "$id: no content_rating"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -z "${ZV_PACKAGE_KEEP:-}" ] || rm -f "$ZV_PACKAGE_KEEP"
if ! "$ZV_CPACK" -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack -G DEB"
  exit 1
fi
agent_deb=$(ls "$work"/out/zel-vora_*.deb 2>/dev/null | head -n1)
dashboard_deb=$(ls "$work"/out/zel-vora-dashboard_*.deb 2>/dev/null | head -n1)
[ -f "$agent_deb" ] || { fail "no zel-vora_*.deb"; exit 1; }
[ -f "$dashboard_deb" ] || { fail "no zel-vora-dashboard_*.deb"; exit 1; }
debs=("$agent_deb" "$dashboard_deb")
# the agent's package is kept for the conffile test, which installs it into a private root
if [ -n "${ZV_PACKAGE_KEEP:-}" ]; then
  mkdir -p "$(dirname "$ZV_PACKAGE_KEEP")" && cp "$agent_deb" "$ZV_PACKAGE_KEEP"
fi

# every file in a package is one of the product's, under /usr (configuration under /etc), in its package
agent_files='^\./(usr/bin/(ZelVoraMenu|zelvora-snapshot)'
agent_files+='|usr/share/applications/io\.github\.zelvora\.zelvora_menu\.desktop'
agent_files+='|usr/share/icons/hicolor/((16x16|22x22|24x24|32x32|48x48|64x64|128x128|256x256)/apps/zel-vora\.png|scalable/apps/zel-vora\.svg)'
agent_files+='|usr/share/metainfo/io\.github\.zelvora\.zelvora_menu\.metainfo\.xml'
agent_files+='|usr/share/doc/zel-vora/(copyright|changelog\.gz)'
agent_files+='|usr/share/man/man1/(ZelVoraMenu|zelvora-snapshot)\.1\.gz'
agent_files+='|etc/xdg/autostart/zelvora-menu\.desktop)$'
dashboard_files='^\./(usr/bin/ZelVora'
dashboard_files+='|usr/share/zel-vora/app/backend/[a-z_]+\.py|usr/share/zel-vora/app/backend/static/[a-z_.-]+\.(html|js|css|svg)'
dashboard_files+='|usr/share/applications/io\.github\.zelvora\.zelvora\.desktop'
dashboard_files+='|usr/share/metainfo/io\.github\.zelvora\.zelvora\.metainfo\.xml'
dashboard_files+='|usr/share/doc/zel-vora-dashboard/(copyright|changelog\.gz)'
dashboard_files+='|usr/share/man/man1/ZelVora\.1\.gz)$'
check_files() {
  local deb=$1 allowed=$2 name
  name=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort >"$work/$name.files"
  echo "$name files:"
  sed 's/^/  /' "$work/$name.files"
  strays=$(grep -Ev "$allowed" "$work/$name.files")
  [ -z "$strays" ] || fail "files in $name that are not its own: $strays"
}
check_files "$agent_deb" "$agent_files"
check_files "$dashboard_deb" "$dashboard_files"
cat "$work"/*.files >"$work/files"
for must in usr/bin/ZelVora usr/bin/ZelVoraMenu usr/bin/zelvora-snapshot usr/share/zel-vora/app/backend/server.py \
  usr/share/applications/io.github.zelvora.zelvora.desktop usr/share/applications/io.github.zelvora.zelvora_menu.desktop \
  etc/xdg/autostart/zelvora-menu.desktop usr/share/icons/hicolor/256x256/apps/zel-vora.png \
  usr/share/icons/hicolor/16x16/apps/zel-vora.png usr/share/icons/hicolor/scalable/apps/zel-vora.svg \
  usr/share/metainfo/io.github.zelvora.zelvora.metainfo.xml usr/share/metainfo/io.github.zelvora.zelvora_menu.metainfo.xml \
  usr/share/doc/zel-vora/copyright usr/share/doc/zel-vora-dashboard/copyright; do
  grep -qx "\./$must" "$work/files" || fail "missing $must"
done

deb=$agent_deb
# the autostart entry is a real file in /etc and the agent package's one conffile, so that an
# administrator's change to it is kept; the dashboard's package has none
dpkg-deb -e "$deb" "$work/control"
[ "$(cat "$work/control/conffiles" 2>/dev/null)" = /etc/xdg/autostart/zelvora-menu.desktop ] \
  || fail "conffiles: $(cat "$work/control/conffiles" 2>/dev/null)"
entry=$(dpkg-deb -c "$deb" | grep ' \./etc/xdg/autostart/zelvora-menu\.desktop')
case "$entry" in
-rw-r--r--*) ;;
*) fail "autostart entry is not a plain file: $entry" ;;
esac
dpkg-deb -e "$dashboard_deb" "$work/dashboard-control"
[ ! -s "$work/dashboard-control/conffiles" ] || fail "dashboard conffiles: $(cat "$work/dashboard-control/conffiles")"

# dependencies: from the libraries the programs link; the dashboard also needs the server's
# interpreter and the agent's snapshot program, and the agent only recommends the dashboard
agent_depends=$(dpkg-deb -f "$agent_deb" Depends)
dashboard_depends=$(dpkg-deb -f "$dashboard_deb" Depends)
for d in "${debs[@]}"; do
  echo "$(dpkg-deb -f "$d" Package): Depends: $(dpkg-deb -f "$d" Depends); Recommends: $(dpkg-deb -f "$d" Recommends)"
  echo "  Installed-Size: $(dpkg-deb -f "$d" Installed-Size) KiB, package $(stat -c %s "$d") bytes, Homepage: $(dpkg-deb -f "$d" Homepage)"
  [ -n "$(dpkg-deb -f "$d" Homepage)" ] || fail "$(basename "$d"): no Homepage"
done
tr ',' '\n' <<<"$dashboard_depends" | grep -q '^ *python3\( \|$\)' || fail "python3 is not a dependency of the dashboard"
tr ',' '\n' <<<"$dashboard_depends" | grep -q '^ *zel-vora (= ' || fail "the dashboard does not depend on its zel-vora"
for lib in libqt6webenginewidgets6 libqt6widgets6 libc6; do
  grep -q "\b$lib\b" <<<"$dashboard_depends" || fail "dashboard: no dependency on $lib"
done
for lib in libqt6widgets6 libqt6dbus6 libxcb-ewmh2 libc6; do
  grep -q "\b$lib\b" <<<"$agent_depends" || fail "agent: no dependency on $lib"
done
if grep -qi 'webengine\|python3' <<<"$agent_depends"; then fail "the agent depends on the web engine or python3: $agent_depends"; fi
[ "$(dpkg-deb -f "$agent_deb" Recommends)" = zel-vora-dashboard ] || fail "the agent does not recommend zel-vora-dashboard"
if grep -q -- '-dev\b' <<<"$agent_depends $dashboard_depends"; then fail "a -dev package among the dependencies"; fi

# what installing the agent alone brings onto an empty system, from this machine's package lists
# (apt's own resolver on an empty status file: nothing is installed or downloaded)
if compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
  mkdir -p "$work/apt/cache/archives/partial"
  : >"$work/apt/status"
  for recommends in --no-install-recommends --install-recommends; do
    if ! apt-get -s -o Dir::State::status="$work/apt/status" -o Dir::Cache="$work/apt/cache" -o Debug::NoLocking=1 \
      install "$recommends" "$agent_deb" >"$work/apt/plan" 2>&1; then
      fail "apt cannot install the agent alone ($recommends): $(tail -n 5 "$work/apt/plan")"
      continue
    fi
    engine=$(awk '/^Inst/ {print $2}' "$work/apt/plan" | grep -Ei 'webengine|chromium|python3' | tr '\n' ' ')
    echo "agent alone ($recommends): $(grep -c '^Inst' "$work/apt/plan") packages on an empty system"
    [ -z "$engine" ] || fail "installing the agent alone ($recommends) pulls in $engine"
  done
else
  echo "package: no apt package lists on this machine: the agent-alone install was not resolved"
fi

# stripped and hardened programs, and nothing that names this build or checkout
mkdir "$work/root"
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$work/root"; done
for program in "$work"/root/usr/bin/*; do
  name=$(basename "$program")
  sections=$(readelf -SW "$program")
  if grep -Eq '\.(symtab|debug_info|comment)\b' <<<"$sections"; then fail "$name is not stripped"; fi
  # (the sanitizer builds instrument the code their own way, without these)
  if [ "${ZV_SANITIZED_BUILD:-0}" != 1 ]; then
    header=$(readelf -h "$program") segments=$(readelf -lW "$program") dynamic=$(readelf -dW "$program")
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q 'Type: *DYN' <<<"$header" || fail "$name is not a position-independent executable"
    grep -q 'GNU_RELRO' <<<"$segments" || fail "$name has no RELRO segment"
    grep -Eq 'BIND_NOW|FLAGS_1.*\bNOW\b' <<<"$dynamic" || fail "$name does not bind at load time (BIND_NOW)"
    grep 'GNU_STACK' <<<"$segments" | grep -q 'RWE' && fail "$name has an executable stack"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
  fi
done
# (a sanitizer build keeps its source paths for its reports: no package to ship)
if [ "${ZV_SANITIZED_BUILD:-0}" != 1 ]; then
  if grep -rlF "$build" "$work/root" >"$work/leaks" || grep -rlF "$src/" "$work/root" >>"$work/leaks"; then
    fail "files that name the build or source folder: $(sed "s|$work/root||" "$work/leaks" | sort -u | tr '\n' ' ')"
  fi
fi
# the packaged data validates as a tree, icons and launchables included
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree"

lintian -I --tag-display-limit 0 "${debs[@]}" >"$work/lintian" 2>&1
echo "lintian:"
sed 's/^/  /' "$work/lintian"
if grep -q '^E:' "$work/lintian"; then fail "lintian reports errors"; fi
if grep -q '^W:' "$work/lintian"; then fail "lintian reports warnings"; fi
# a sanitizer build is not hardened the packaged way
if [ "${ZV_SANITIZED_BUILD:-0}" != 1 ] && grep -q '^I: .*hardening-' "$work/lintian"; then
  fail "lintian reports missing hardening"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed"
