# Shared by scripts/run and scripts/test: install what is missing, then build.
# shellcheck shell=bash
set -euo pipefail

QY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QY_BUILD="$QY_ROOT/build"
export DEBIAN_FRONTEND=noninteractive

qy_log() { printf '==> %s\n' "$*" >&2; }

qy_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

qy_apt_install() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  qy_log "installing Debian packages: ${missing[*]}"
  qy_sudo apt-get update -qq
  qy_sudo apt-get install -y -qq --no-install-suggests "${missing[@]}" >/dev/null
}

qy_install() {
  local pkgs
  mapfile -t pkgs < <(grep -v '^\s*#' "$QY_ROOT/scripts/apt-packages.txt" | grep -v '^\s*$')
  qy_apt_install "${pkgs[@]}"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    qy_apt_install nodejs npm
  fi
  # npm packages from the lock file, again only when the lock changed.
  local stamp="$QY_ROOT/client/node_modules/.quillory-lock"
  local want
  want="$(sha256sum "$QY_ROOT/client/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
    qy_log "installing npm packages (npm ci)"
    (cd "$QY_ROOT/client" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$want" > "$stamp"
  fi
}

qy_build() {
  qy_log "building into build/"
  mkdir -p "$QY_BUILD"
  local log="$QY_BUILD/build.log"
  if ! { cmake -S "$QY_ROOT" -B "$QY_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
         cmake --build "$QY_BUILD" -j"$(nproc)"; } >"$log" 2>&1; then
    grep -E 'error|Error|warning' "$log" | head -n 40 >&2 || true
    tail -n 20 "$log" >&2
    qy_log "build failed (full log: build/build.log)"
    return 1
  fi
}
