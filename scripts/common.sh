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
  qy_check_node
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

# The web client's build tools (Vite) need Node.js 20.19 or later; Debian
# 12's own nodejs is 18, on which they stop with an unhelpful error.
QY_NODE_MIN=20.19
qy_check_node() {
  local have
  have="$(node -p 'process.versions.node' 2>/dev/null || echo 0)"
  if ! printf '%s\n%s\n' "$QY_NODE_MIN" "$have" | sort -V -C; then
    qy_log "the web client's build needs Node.js $QY_NODE_MIN or later; this system has $have"
    qy_log "(Debian 12's nodejs package is 18): install a newer nodejs and run again"
    return 1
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

# Who answers on the ledger address HOST:PORT that the window talks to, seen
# from this network namespace. Prints one line: "free", "ours PID" (a ledger
# service with the data folder DATA, which the window can use as it is) or
# "other TEXT" (anything else; TEXT says what, for the user).
qy_ledger_occupant() { # host:port data-dir
  local host="${1%:*}" port="${1##*:}" data="$2"
  host="${host#[}"; host="${host%]}"
  [ "$host" = localhost ] && host=127.0.0.1
  local want4="" hexport a b c d
  hexport="$(printf '%04X' "$port")"
  if IFS=. read -r a b c d <<<"$host" && [ -n "$d" ]; then
    want4="$(printf '%02X%02X%02X%02X' "$d" "$c" "$b" "$a")"
  fi
  # Listening sockets (state 0A) on the port, at this address or any.
  local inode
  inode="$(awk -v port="$hexport" -v want4="$want4" '
    FNR == 1 { next }
    $4 == "0A" {
      split($2, local_, ":"); if (local_[2] != port) next
      addr = local_[1]
      if (addr == want4 || addr == "00000000" || addr ~ /^0+$/ || addr == "0000000000000000FFFF0000" want4 ||
          (want4 == "" && addr == "00000000000000000000000001000000")) { print $10; exit }
    }' /proc/net/tcp /proc/net/tcp6 2>/dev/null)"
  if [ -z "$inode" ]; then echo free; return 0; fi

  local fd pid=""
  fd="$(find /proc/[0-9]*/fd -maxdepth 1 -lname "socket:\[$inode\]" -print -quit 2>/dev/null || true)"
  if [ -n "$fd" ]; then pid="${fd#/proc/}"; pid="${pid%%/*}"; fi
  if [ -z "$pid" ]; then
    if command -v systemctl >/dev/null && systemctl is-active --quiet quillory-ledger 2>/dev/null; then
      echo "other the system service quillory-ledger (the installed package's, data in /var/lib/quillory-ledger)"
    else
      echo "other a program of another user"
    fi
    return 0
  fi

  local -a argv
  mapfile -d '' -t argv <"/proc/$pid/cmdline" 2>/dev/null || argv=()
  if [ ${#argv[@]} -eq 0 ] || [ "$(basename "${argv[0]}")" != quillory-ledger ]; then
    echo "other the program $(cat "/proc/$pid/comm" 2>/dev/null || echo '?') (pid $pid)"
    return 0
  fi
  local theirs="" i
  for i in "${!argv[@]}"; do
    [ "${argv[$i]}" = --data-dir ] && theirs="${argv[$((i + 1))]:-}"
  done
  if [ -z "$theirs" ]; then
    # Its default, from the environment it was started with.
    local env_home="" env_xdg=""
    while IFS= read -r -d '' i; do
      case "$i" in HOME=*) env_home="${i#HOME=}" ;; XDG_DATA_HOME=*) env_xdg="${i#XDG_DATA_HOME=}" ;; esac
    done <"/proc/$pid/environ" 2>/dev/null || true
    if [ -n "$env_xdg" ]; then theirs="$env_xdg/quillory-ledger"; elif [ -n "$env_home" ]; then theirs="$env_home/.local/share/quillory-ledger"; fi
  fi
  case "$theirs" in /*) ;; ?*) theirs="$(readlink -f "/proc/$pid/cwd" 2>/dev/null)/$theirs" ;; esac
  if [ -n "$theirs" ] && [ "$(readlink -m "$theirs")" = "$(readlink -m "$data")" ]; then
    echo "ours $pid"
  else
    echo "other the ledger service pid $pid, with its data in ${theirs:-a folder it does not show}"
  fi
}
