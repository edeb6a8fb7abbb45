# Shared by scripts/run and scripts/test: install what is missing, then build.
# shellcheck shell=bash
set -euo pipefail

QY_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QY_BUILD="$QY_ROOT/build"
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg run (an update in the background, a second developer)
# holds the lock for a while: wait for it rather than fail.
QY_APT_LOCK_WAIT="${QY_APT_LOCK_WAIT:-600}"

qy_log() { printf '==> %s\n' "$*" >&2; }

qy_sudo() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The packages of the named sections of apt-packages.txt.
qy_packages() { # section...
  awk -v want=" $* " '
    /^[ \t]*#/ || /^[ \t]*$/ { next }
    /^\[/ { sub(/^\[/, ""); sub(/\].*/, ""); on = index(want, " " $0 " ") > 0; next }
    on { print $1 }' "$QY_ROOT/scripts/apt-packages.txt"
}

# Whether the section is installed without the packages it recommends.
qy_section_no_recommends() { # section
  grep -qE "^\[$1\][[:space:]]+no-recommends" "$QY_ROOT/scripts/apt-packages.txt"
}

# Installed, or unpacked and configured with only its triggers still to run
# (another apt run may be in the middle of processing them).
qy_is_installed() { # package
  case "$(dpkg-query -W -f='${db:Status-Want} ${db:Status-Status}' "$1" 2>/dev/null)" in
    "install installed" | "install triggers-pending" | "install triggers-awaited") return 0 ;;
    "hold installed" | "hold triggers-pending" | "hold triggers-awaited") return 0 ;;
    *) return 1 ;;
  esac
}

qy_apt_updated=""
qy_apt_install() { # [--no-install-recommends] package...
  local extra=()
  if [ "${1:-}" = --no-install-recommends ]; then extra+=("$1"); shift; fi
  local missing=() pkg
  for pkg in "$@"; do qy_is_installed "$pkg" || missing+=("$pkg"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  local lock=(-o "DPkg::Lock::Timeout=$QY_APT_LOCK_WAIT")
  local log
  log="$(mktemp)"
  if [ -z "$qy_apt_updated" ]; then
    qy_log "reading the Debian package lists (apt-get update)"
    # The lists' lock has no timeout of its own: try again while another run holds it.
    local waited=0
    until qy_sudo apt-get "${lock[@]}" update -qq >"$log" 2>&1; do
      if ! grep -qE 'Could not get lock|Unable to lock' "$log" || [ "$waited" -ge "$QY_APT_LOCK_WAIT" ]; then
        cat "$log" >&2; rm -f "$log"; return 1
      fi
      [ "$waited" -eq 0 ] && qy_log "waiting for another apt run to finish"
      sleep 5; waited=$((waited + 5))
    done
    qy_apt_updated=1
  fi
  qy_log "installing Debian packages: ${missing[*]}"
  # apt's own summary (how many packages, how many MB), then a line for each
  # hundred packages fetched and set up; the whole output goes to the log.
  local status=0
  qy_sudo apt-get "${lock[@]}" install -y -q --no-install-suggests "${extra[@]}" "${missing[@]}" 2>&1 |
    tee "$log" | awk '
      /^[0-9]+ upgraded, [0-9]+ newly installed/ || /^Need to get/ || /^After this operation/ { print "    " $0; fflush() }
      /^Get:[0-9]+ / { if (++got % 100 == 0) { print "    fetched " got " packages"; fflush() } }
      /^Setting up / { if (++set % 100 == 0) { print "    set up " set " packages"; fflush() } }
      END { if (set) print "    set up " set " packages" }' >&2 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$log" >&2
    rm -f "$log"
    qy_log "installing Debian packages failed"
    return 1
  fi
  rm -f "$log"
}

qy_install() { # section...
  local section pkgs
  for section in "$@"; do
    mapfile -t pkgs < <(qy_packages "$section")
    [ ${#pkgs[@]} -eq 0 ] && continue
    if qy_section_no_recommends "$section"; then
      qy_apt_install --no-install-recommends "${pkgs[@]}"
    else
      qy_apt_install "${pkgs[@]}"
    fi
  done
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

# Configures build/ with the given cmake options, then builds the given
# targets (all when none): qy_build [-Dopt...] [-- target...]. Shows a line
# for each finished target with the build's percentage and elapsed time; the
# compiler's whole output goes to build/build.log.
qy_build() {
  local options=() targets=()
  while [ $# -gt 0 ]; do
    if [ "$1" = -- ]; then shift; targets=("$@"); break; fi
    options+=("$1"); shift
  done
  mkdir -p "$QY_BUILD"
  local log="$QY_BUILD/build.log" jobs
  jobs="$(nproc)"
  qy_log "building into build/ (${targets[*]:-every target}, $jobs jobs; the whole output in build/build.log)"
  local start=$SECONDS status=0
  {
    cmake -S "$QY_ROOT" -B "$QY_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" &&
      cmake --build "$QY_BUILD" -j"$jobs" ${targets[@]:+--target "${targets[@]}"}
  } 2>&1 | tee "$log" | qy_build_progress "$start" || status=$?
  if [ "$status" -ne 0 ]; then
    grep -E 'error|Error|warning' "$log" | head -n 40 >&2 || true
    tail -n 20 "$log" >&2
    qy_log "build failed after $(qy_elapsed "$start") (full log: build/build.log)"
    return 1
  fi
  qy_log "built in $(qy_elapsed "$start")"
}

qy_elapsed() { # start (in $SECONDS)
  local s=$((SECONDS - $1))
  printf '%dm%02ds' $((s / 60)) $((s % 60))
}

qy_build_progress() { # start
  local line pct="" status
  while :; do
    IFS= read -r -t 30 line && status=0 || status=$?
    if [ "$status" -gt 128 ]; then
      # Half a minute inside one step (the web client, a large file): say so.
      printf '    [%4s] %-28s %s\n' "$pct" "(still building)" "$(qy_elapsed "$1")" >&2
      continue
    fi
    [ "$status" -eq 0 ] || break
    [[ "$line" =~ ^\[\ *([0-9]+%)\] ]] && pct="${BASH_REMATCH[1]}"
    case "$line" in
      *"Built target "*) printf '    [%4s] %-28s %s\n' "$pct" "${line##*Built target }" "$(qy_elapsed "$1")" >&2 ;;
      "-- Configuring done"*) printf '    configured                    %s\n' "$(qy_elapsed "$1")" >&2 ;;
    esac
  done
}
