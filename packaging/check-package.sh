#!/usr/bin/env bash
# Checks of the Debian package, run by ctest (packaging/CMakeLists.txt sets the
# QY_* environment): usage:
# check-package.sh build|contents|control|desktop|metainfo|service|lintian|hardening
set -euo pipefail

deb="$QY_CHECK_DIR/${QY_PACKAGE}_${QY_VERSION}_$(dpkg --print-architecture).deb"
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }
expect() { # what got want
  [ "$2" = "$3" ] || fail "$1: got '$2', want '$3'"
}

# The package's files, unpacked once per check into a folder of its own.
unpack() {
  root="$(mktemp -d)"
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$deb" "$root"
}

check_build() {
  rm -rf "$QY_CHECK_DIR"
  mkdir -p "$QY_CHECK_DIR"
  "$QY_CPACK" --config "$QY_CPACK_CONFIG" -B "$QY_CHECK_DIR" >"$QY_CHECK_DIR/cpack.log" 2>&1 ||
    { cat "$QY_CHECK_DIR/cpack.log" >&2; fail "cpack failed"; return; }
  [ -f "$deb" ] || fail "no $(basename "$deb") in $QY_CHECK_DIR: $(ls "$QY_CHECK_DIR")"
}

check_contents() {
  local listing id="$QY_ID" size
  listing="$(dpkg-deb -c "$deb")"
  local want=(
    "./usr/bin/$QY_PROGRAM"
    "./usr/bin/quillory-ledger"
    "./usr/share/applications/$id.desktop"
    "./usr/share/metainfo/$id.metainfo.xml"
    "./usr/share/doc/$QY_PACKAGE/copyright"
    "./usr/share/doc/$QY_PACKAGE/changelog.gz"
    "./usr/share/man/man1/$QY_PROGRAM.1.gz"
    "./usr/share/man/man1/quillory-ledger.1.gz"
  )
  for size in $QY_ICON_SIZES; do want+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"); done
  [ "$QY_LEDGER_UNIT" = ON ] && want+=("./usr/lib/systemd/system/quillory-ledger.service")

  # Exactly these files: no test host, no build or staging paths, nothing else.
  diff <(printf '%s\n' "${want[@]}" | sort) <(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort) >&2 ||
    fail "the package's files differ from the expected list (< expected, > packaged)"
  local path
  while read -r mode owner _ _ _ path _; do
    expect "owner of $path" "$owner" root/root
    case "$mode:$path" in
      d*) expect "mode of $path" "$mode" drwxr-xr-x ;;
      *:./usr/bin/*) expect "mode of $path" "$mode" -rwxr-xr-x ;;
      *) expect "mode of $path" "$mode" -rw-r--r-- ;;
    esac
  done <<<"$listing"
  grep -qF -e "$QY_SOURCE_DIR" -e "$QY_BUILD_DIR" -e _CPack_Packages <<<"$listing" && fail "a build path in the listing"

  unpack
  local bin
  for bin in "$root/usr/bin/"*; do
    file -b "$bin" | grep -q 'ELF.*, stripped' || fail "$(basename "$bin") is not a stripped ELF file: $(file -b "$bin")"
  done
  for size in $QY_ICON_SIZES; do
    file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "^PNG image data, $size x $size," ||
      fail "the ${size}x${size} icon is not a $size px PNG"
  done
}

check_control() {
  local field
  expect Package "$(dpkg-deb -f "$deb" Package)" "$QY_PACKAGE"
  expect Version "$(dpkg-deb -f "$deb" Version)" "$QY_VERSION"
  expect Architecture "$(dpkg-deb -f "$deb" Architecture)" "$(dpkg --print-architecture)"
  expect Section "$(dpkg-deb -f "$deb" Section)" misc
  expect Priority "$(dpkg-deb -f "$deb" Priority)" optional
  expect "first line of Description" "$(dpkg-deb -f "$deb" Description | head -n 1)" "$QY_SYNOPSIS"
  [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no Maintainer"
  for field in Installed-Size Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
  done

  # Depends as computed from the binaries' shared libraries, plus the font.
  local depends
  depends="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//')"
  local pkg
  for pkg in libwebkit2gtk-4.1-0 libgtk-3-0 libsqlite3-0 libsodium23 libbrotli1 libc6 'fonts-wqy-zenhei |'; do
    grep -q "^$pkg" <<<"$depends" || fail "Depends lacks $pkg: $(dpkg-deb -f "$deb" Depends)"
  done

  # Maintainer scripts: executable, valid sh, and only with the service.
  local scripts
  scripts="$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - | awk '{print $1, $6}')"
  if [ "$QY_LEDGER_UNIT" = ON ]; then
    local s
    for s in postinst prerm postrm; do
      grep -qx -- "-rwxr-xr-x ./$s" <<<"$scripts" || fail "$s missing or not executable: $scripts"
      dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - "./$s" | sh -n || fail "$s is not valid sh"
    done
  else
    grep -qE 'post|pre' <<<"$scripts" && fail "maintainer scripts without a service: $scripts"
  fi
  return 0
}

check_desktop() {
  unpack
  local entry="$root/usr/share/applications/$QY_ID.desktop"
  desktop-file-validate "$entry" >&2 || fail "desktop-file-validate"
  key() { sed -n "s/^$1=//p" "$entry"; }
  expect Name "$(key Name)" "$QY_PRODUCT_NAME"
  expect Comment "$(key Comment)" "$QY_DESCRIPTION"
  # The menu starts the packaged program, shows the packaged icon and finds
  # the window by its class (the program's name).
  [ -x "$root/usr/bin/$(key Exec)" ] || fail "Exec=$(key Exec) is not a packaged program"
  [ -f "$root/usr/share/icons/hicolor/64x64/apps/$(key Icon).png" ] || fail "Icon=$(key Icon) is not a packaged icon"
  expect StartupWMClass "$(key StartupWMClass)" "$QY_PROGRAM"
  # The menu in the program's own language.
  local k
  for k in 'Name\[zh_CN\]' 'Comment\[zh_CN\]' 'Keywords\[zh_CN\]'; do
    key "$k" | grep -qP '\p{Han}' || fail "$k is not Chinese: '$(key "$k")'"
  done
}

check_metainfo() {
  unpack
  local meta="$root/usr/share/metainfo/$QY_ID.metainfo.xml"
  appstreamcli validate --no-net --no-color "$meta" >&2 || fail "appstreamcli validate"
  # The whole tree: the metainfo with the desktop entry and icons it names.
  appstreamcli validate-tree --no-net --no-color "$root" >&2 || fail "appstreamcli validate-tree"
  grep -qF "<id>$QY_ID</id>" "$meta" || fail "metainfo id is not $QY_ID"
  grep -qF "<summary>$QY_DESCRIPTION</summary>" "$meta" || fail "metainfo summary is not the description"
  grep -qF "<release version=\"$QY_VERSION\"" "$meta" || fail "metainfo has no release $QY_VERSION"
  grep -qP '<name xml:lang="zh_CN">.*\p{Han}' "$meta" || fail "metainfo has no Chinese name"
  grep -qP '<summary xml:lang="zh_CN">.*\p{Han}' "$meta" || fail "metainfo has no Chinese summary"
  grep -qP '<keyword xml:lang="zh_CN">\p{Han}' "$meta" || fail "metainfo has no Chinese keywords"
  grep -qF '<lang percentage="100">zh_CN</lang>' "$meta" || fail "metainfo does not say the program is in Chinese"
  grep -qE '<project_license>[^<]+</project_license>' "$meta" || fail "metainfo has no project licence"
  local launchable
  launchable="$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$meta")"
  [ -f "$root/usr/share/applications/$launchable" ] || fail "metainfo launches '$launchable', which is not packaged"
}

# The packaged service starts with the unit's own command line (on a free
# port and a scratch data folder), stripped as it is.
check_service() {
  unpack
  local unit="$root/usr/lib/systemd/system/quillory-ledger.service"
  # Verified as a copy that starts the unpacked program.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$root/quillory-ledger.service"
  systemd-analyze verify --man=no "$root/quillory-ledger.service" >&2 || fail "systemd-analyze verify"
  grep -qx 'DynamicUser=yes' "$unit" || fail "the unit runs as root"
  local exec
  exec="$(sed -n 's/^ExecStart=//p' "$unit")"
  grep -qE -- '--listen (127\.[0-9.]+|localhost|\[::1\]):' <<<"$exec" || fail "the unit listens beyond loopback: $exec"
  grep -qF -- '--data-dir /var/lib/quillory-ledger' <<<"$exec" || fail "the unit keeps its data elsewhere: $exec"

  local -a args
  read -r -a args <<<"$exec"
  args[0]="$root${args[0]}"
  local i
  for i in "${!args[@]}"; do
    case "${args[$i]}" in
      --listen) args[$((i + 1))]=127.0.0.1:0 ;;
      --data-dir) args[$((i + 1))]="$root/data" ;;
    esac
  done
  "${args[@]}" 2>"$root/service.log" &
  local pid=$!
  for _ in $(seq 50); do grep -q 'listening on' "$root/service.log" && break; sleep 0.1; done
  grep -q 'listening on' "$root/service.log" || fail "the packaged service did not start: $(cat "$root/service.log")"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Debian's own checks of a package: no error and no warning, pedantic ones
# included in what is shown.
check_lintian() {
  local out
  out="$(lintian -i -EvIL +pedantic --fail-on error,warning "$deb" 2>&1)" || fail "lintian found errors or warnings"
  printf '%s\n' "$out" >&2
  grep -E '^[EW]: ' <<<"$out" >&2 && fail "lintian: the tags above"
  return 0
}

# Both programs built with the hardening flags, as they are packaged.
check_hardening() {
  unpack
  # The CET marking of a program needs every object linked in to carry it;
  # where the system's own C start files do not (Debian 12), no program
  # linked on it can, whatever it was compiled with.
  local skip=() start
  start="$(${CXX:-g++} -print-file-name=Scrt1.o)"
  if ! readelf -n "$start" | grep -q 'x86 feature: IBT, SHSTK'; then
    echo "note: $start has no CET marking; hardening-check leaves out the control flow check" >&2
    skip+=(--nocfprotection)
  fi
  hardening-check "${skip[@]}" "$root/usr/bin/$QY_PROGRAM" "$root/usr/bin/quillory-ledger" >&2 || fail "hardening-check"
}

"check_$1"
if [ "$fails" -gt 0 ]; then
  echo "$fails check(s) of $1 failed" >&2
  exit 1
fi
echo "package $1: ok"
