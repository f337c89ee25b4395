#!/usr/bin/env bash
# Runs one command inside a throw-away desktop: private mount, network and
# process namespaces (only loopback), a hosts file and CA bundle that send the
# platform's names to the fake platform on 127.0.0.1, Xvfb with openbox, a
# private D-Bus session with an unlocked gnome-keyring, temporary home and XDG
# folders, and recording stand-ins first on PATH.
#
#   tests/e2e/sandbox.sh CMD [ARGS...]
#
# The exit status is CMD's. Everything started in here ends with it: the
# command runs as a child of the namespace's first process, and the kernel ends
# every process of a process namespace when that one goes.
#
# Knobs (environment):
#   VESKO_SANDBOX_CACHE    folder for the test CA and server certificate
#                          (default: <repo>/build/e2e-certs); made once, reused
#   VESKO_SANDBOX_TIMEOUT  seconds after which CMD is stopped (default: none)
#   VESKO_SANDBOX_KEEP=1   keep the sandbox's temporary folder afterwards
#   VESKO_SANDBOX_SCREEN   Xvfb screen, default 1920x1080x24
#   VESKO_SANDBOX_START_TIMEOUT  seconds each service may take to come up
#                          (default 120)
#   VESKO_SANDBOX_XVFB     program run instead of Xvfb, with Xvfb's arguments
#                          (a path outside /tmp, which Xvfb does not see)
#   VESKO_SANDBOX_VERBOSE=1  say what is being started
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
PY=/usr/bin/python3

say() { if [[ "${VESKO_SANDBOX_VERBOSE:-}" == 1 ]]; then echo "sandbox: $*" >&2; fi; }
die() { echo "sandbox: $*" >&2; exit 125; }

# The host names the fake platform answers for.
SANDBOX_HOSTS=(vesko.io app.vesko.io api.vesko.io sub.vesko.io deep.sub.vesko.io
  other.test sub.other.test notvesko.io)
# Names the server certificate covers.
CERT_NAMES=(vesko.io '*.vesko.io' '*.sub.vesko.io' app.vesko.io api.vesko.io
  other.test '*.other.test' notvesko.io localhost)

# ---------------------------------------------------------------------------
# Certificates: one test CA and one server certificate per cache folder.
make_certs() {
  local dir=$1
  mkdir -p "$dir"
  exec 8>"$dir/.lock"
  flock 8
  if [[ -s "$dir/ca.pem" && -s "$dir/server.pem" && -s "$dir/server.key" ]] &&
     openssl x509 -in "$dir/server.pem" -noout -checkend 86400 >/dev/null 2>&1; then
    exec 8>&-
    return 0
  fi
  say "making test certificates in $dir"
  local work
  work=$(mktemp -d "$dir/.new.XXXXXX")
  local san="" n
  for n in "${CERT_NAMES[@]}"; do san+="DNS:$n,"; done
  san+="IP:127.0.0.1"
  cat >"$work/server.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
subjectAltName=$san
EOF
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 \
    -subj "/CN=Vesko Sandbox Test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" >/dev/null 2>&1 || die "openssl: cannot make the test CA"
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=vesko.io" \
    >/dev/null 2>&1 || die "openssl: cannot make the server key"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -out "$work/server.pem" -days 800 -sha256 \
    -extfile "$work/server.ext" >/dev/null 2>&1 || die "openssl: cannot sign the server certificate"
  chmod 644 "$work/ca.pem" "$work/server.pem" "$work/server.key"
  mv -f "$work/ca.key" "$work/ca.pem" "$work/server.key" "$dir/"
  mv -f "$work/server.pem" "$dir/server.pem"
  rm -rf "$work"
  exec 8>&-
}

# ---------------------------------------------------------------------------
# Outside: certificates, the temporary folder, then the namespaces.
outside() {
  [[ $# -ge 1 ]] || die "usage: sandbox.sh CMD [ARGS...]"
  local cache=${VESKO_SANDBOX_CACHE:-$HERE/../../build/e2e-certs}
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd)
  make_certs "$cache"

  local sb
  sb=$(mktemp -d "${TMPDIR:-/tmp}/vesko-sandbox.XXXXXX")
  chmod 755 "$sb"

  local ns=(unshare --mount --net --pid --fork --kill-child --mount-proc)
  if [[ $(id -u) -ne 0 ]]; then
    ns=(unshare --user --map-root-user --mount --net --pid --fork --kill-child --mount-proc)
  fi

  local child rc=0
  # unshare ignores SIGTERM while it waits, so a stop request becomes a kill
  # of unshare, which (--kill-child) takes the whole namespace with it. The
  # same happens when this script is killed outright (parent-death signal).
  VESKO_SANDBOX_STAGE=inside VESKO_SANDBOX_DIR="$sb" VESKO_SANDBOX_CERTS="$cache" \
    setpriv --pdeathsig KILL "${ns[@]}" /bin/bash "$HERE/sandbox.sh" "$@" 0<&0 &
  child=$!
  trap 'kill -KILL "$child" 2>/dev/null || true' TERM INT HUP
  while :; do
    if wait "$child"; then rc=0; else rc=$?; fi
    kill -0 "$child" 2>/dev/null || break
  done
  trap - TERM INT HUP
  if [[ "${VESKO_SANDBOX_KEEP:-}" == 1 ]]; then
    echo "sandbox: kept $sb" >&2
  else
    rm -rf "$sb" 2>/dev/null || true
  fi
  exit "$rc"
}

# ---------------------------------------------------------------------------
# Inside (first process of the new namespaces, root there).
# A service that cannot start: why, its own exit status (or that it still
# runs) and the end of its own log, while the sandbox's folder still exists.
# The services that came up before it are named too, with whether they
# still run: one of them going is often why the next one cannot start.
STARTED=()  # "name|pid|log" of each service that came up
service_failed() {  # service_failed NAME LOG WHY STATE
  {
    echo "sandbox: $1 $3 ($4)"
    echo "sandbox: the last lines of $1's log ($2):"
    if [[ -s "$2" ]]; then tail -n 30 "$2" | sed 's/^/sandbox: | /'; else echo "sandbox: | (empty)"; fi
    local entry name pid log
    for entry in "${STARTED[@]}"; do
      IFS="|" read -r name pid log <<<"$entry"
      if kill -0 "$pid" 2>/dev/null; then
        echo "sandbox: $name, up before it, still runs"
      else
        local status=0
        wait "$pid" 2>/dev/null || status=$?
        echo "sandbox: $name, up before it, has ended ($(status_text "$status")); the last lines of its log ($log):"
        tail -n 10 "$log" | sed 's/^/sandbox: | /'
      fi
    done
  } >&2
  exit 125
}

status_text() {  # status_text CODE
  if (($1 > 128)); then
    echo "ended by signal $(($1 - 128)) ($(kill -l $(($1 - 128)) 2>/dev/null || echo ?))"
  else
    echo "exit status $1"
  fi
}

# Waits for a service by its own readiness signal: WAITER... returns (0)
# once NAME is ready. NAME's process PID ending first, the waiter failing or
# the start-up ceiling passing stops the sandbox with NAME's own account.
await_service() {  # await_service NAME PID LOG WAITER...
  local name=$1 pid=$2 log=$3; shift 3
  local began=$SECONDS
  "$@" &
  local waiter=$!
  sleep "$START_LIMIT" &
  local timer=$!
  local first="" rc=0
  wait -n -p first "$waiter" "$pid" "$timer" || rc=$?
  if [[ "$first" == "$waiter" && $rc -eq 0 ]]; then
    kill "$timer" 2>/dev/null || true
    wait "$timer" 2>/dev/null || true
    say "$name is up after $((SECONDS - began)) s"
    STARTED+=("$name|$pid|$log")
    return 0
  fi
  if [[ "$first" == "$waiter" ]]; then
    # The signal's channel closed without a signal: the service is going.
    first="" rc=0
    wait -n -p first "$pid" "$timer" || rc=$?
  fi
  kill "$waiter" "$timer" 2>/dev/null || true
  if [[ "$first" == "$pid" ]]; then
    service_failed "$name" "$log" "ended before it was ready" "$(status_text "$rc")"
  fi
  local state="still running"
  kill -0 "$pid" 2>/dev/null || state="not running"
  service_failed "$name" "$log" "did not come up within ${START_LIMIT}s" "$state"
}

# The first line written into a FIFO, copied to OUT; fails when the writers
# close it with none (their process ended).
first_line() {  # first_line FIFO OUT
  local line
  IFS= read -r line <"$1" && [[ -n "$line" ]] && printf '%s\n' "$line" >"$2"
}

poll_until() {  # poll_until CMD...: for a service whose signal can only be looked at
  until "$@" >/dev/null 2>&1; do sleep 0.05; done
}

bind_file() {  # bind_file SOURCE TARGET
  local target
  target=$(readlink -f "$2" || true)
  if [[ -z "$target" || ! -e "$target" ]]; then
    echo "sandbox: warning: $2 is missing; not replaced" >&2
    return 1
  fi
  mount --bind "$1" "$target" || die "cannot bind $1 over $target"
}

teardown() {
  # A child of this shell that a signal meets before it has exec'd (a timer
  # being stopped, say) still has these traps: only the sandbox's own first
  # process tears the sandbox down.
  [[ $BASHPID -eq $$ ]] || return 0
  trap - EXIT
  # We are the namespace's first process: -1 reaches exactly what was started
  # in here.
  kill -TERM -1 2>/dev/null || true
  local _
  for _ in $(seq 20); do
    kill -0 -1 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL -1 2>/dev/null || true
}

inside() {
  SB=$VESKO_SANDBOX_DIR
  local certs=$VESKO_SANDBOX_CERTS
  unset VESKO_SANDBOX_STAGE VESKO_SANDBOX_DIR
  trap teardown EXIT
  trap 'exit 143' TERM
  trap 'exit 130' INT
  trap 'exit 129' HUP

  mkdir -p "$SB"/{etc,home,tmp,run,records,logs}
  mkdir -p "$SB/home"/{.config,.cache,.local/share,.local/state}
  chmod 700 "$SB/run"

  # Network: loopback only. getaddrinfo's address-config check does not count
  # 127.0.0.1; without a second address GLib's resolver gives no IPv4 answers.
  ip link set lo up
  ip addr add 127.0.0.2/8 dev lo

  {
    echo "127.0.0.1 localhost"
    echo "::1 localhost ip6-localhost ip6-loopback"
    echo "127.0.0.1 ${SANDBOX_HOSTS[*]}"
  } >"$SB/etc/hosts"
  echo "nameserver 127.0.0.1" >"$SB/etc/resolv.conf"
  local sysbundle=/etc/ssl/certs/ca-certificates.crt
  { if [[ -r "$sysbundle" ]]; then cat "$sysbundle"; echo; fi; cat "$certs/ca.pem"; } >"$SB/etc/ca-certificates.crt"
  chmod 644 "$SB/etc/"*

  bind_file "$SB/etc/hosts" /etc/hosts || die "no /etc/hosts to replace"
  bind_file "$SB/etc/resolv.conf" /etc/resolv.conf || true
  bind_file "$SB/etc/ca-certificates.crt" "$sysbundle" || die "no $sysbundle (install ca-certificates)"

  # A private X socket folder: no client in here reaches a display outside.
  mkdir -p "$SB/x11" && chmod 1777 "$SB/x11"
  [[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
  mount --bind "$SB/x11" /tmp/.X11-unix || die "cannot bind over /tmp/.X11-unix"

  export HOME="$SB/home" TMPDIR="$SB/tmp" XDG_RUNTIME_DIR="$SB/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
  export NO_AT_BRIDGE=1 GTK_A11Y=none
  export VESKO_RECORD_DIR="$SB/records"
  export VESKO_SANDBOX="$SB" VESKO_SANDBOX_CERTS="$certs"
  export FAKE_PLATFORM_CONTROL="http://127.0.0.1:8079"
  export PATH="$HERE/standins:$PATH"
  unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS SESSION_MANAGER \
    GNOME_KEYRING_CONTROL SSH_AUTH_SOCK XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  # TLS clients then use the default bundle, the one with the test CA.
  unset SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE

  START_LIMIT=${VESKO_SANDBOX_START_TIMEOUT:-120}
  [[ "$START_LIMIT" =~ ^[1-9][0-9]*$ ]] || die "VESKO_SANDBOX_START_TIMEOUT must be a number of seconds"
  local ready="$SB/ready"
  mkdir -p "$ready"

  # D-Bus session and the Secret Service. The daemon prints its address once
  # it listens.
  say "starting dbus-daemon"
  mkfifo "$ready/dbus"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
    --print-address=3 3>"$ready/dbus" >"$SB/logs/dbus.log" 2>&1 &
  await_service dbus-daemon $! "$SB/logs/dbus.log" first_line "$ready/dbus" "$ready/dbus.address"
  DBUS_SESSION_BUS_ADDRESS=$(<"$ready/dbus.address")
  export DBUS_SESSION_BUS_ADDRESS

  # The keyring starts without DISPLAY: with one it would try to show an
  # unlock prompt and hang. It runs in the foreground, so that its own exit
  # status is ours to see; it is ready once it owns the Secret Service's name.
  say "starting gnome-keyring-daemon"
  printf '%s' "sandbox-keyring" |
    gnome-keyring-daemon --foreground --unlock --components=secrets \
      >"$SB/logs/keyring.env" 2>"$SB/logs/keyring.log" &
  await_service gnome-keyring-daemon $! "$SB/logs/keyring.log" \
    gdbus wait --session org.freedesktop.secrets
  set -a
  # shellcheck disable=SC1091
  . "$SB/logs/keyring.env"
  set +a

  # Display and window manager. Xvfb writes its display number into
  # -displayfd once clients can connect.
  say "starting Xvfb"
  local screen=${VESKO_SANDBOX_SCREEN:-1920x1080x24}
  local xvfb=${VESKO_SANDBOX_XVFB:-Xvfb}
  # Xvfb gets a /tmp of its own for its lock file: the lock's owner check
  # cannot see processes outside this process namespace, so in the shared
  # /tmp it would take over other servers' displays. Its socket folder is
  # the private one above; the abstract socket lives in this network
  # namespace, so the display number is free in here. The keymap it
  # compiles at start goes to /var/lib/xkb/server-<display>.xkm, read back
  # and removed: every sandbox's server is :99, so that folder is its own too.
  mkfifo "$ready/xvfb"
  unshare --mount /bin/sh -c '
    exec 7<"$1"
    mount -t tmpfs -o mode=1777 tmpfs /tmp &&
    { [ ! -d /var/lib/xkb ] || mount -t tmpfs -o mode=0755 tmpfs /var/lib/xkb; } &&
    mkdir -m 1777 /tmp/.X11-unix &&
    mount --bind /proc/self/fd/7 /tmp/.X11-unix || exit 1
    exec 7<&-
    shift
    exec "$@"' xvfb "$SB/x11" "$xvfb" :99 -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
    3>"$ready/xvfb" >"$SB/logs/xvfb.log" 2>&1 &
  await_service Xvfb $! "$SB/logs/xvfb.log" first_line "$ready/xvfb" "$ready/xvfb.display"
  DISPLAY=":$(<"$ready/xvfb.display")"
  export DISPLAY

  say "starting openbox on $DISPLAY"
  openbox --sm-disable >"$SB/logs/openbox.log" 2>&1 &
  has_wm() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  await_service openbox $! "$SB/logs/openbox.log" poll_until has_wm

  # The fake platform says it is ready once every port listens.
  say "starting the fake platform"
  mkfifo "$ready/platform"
  "$PY" "$HERE/fake_platform.py" --cert "$certs/server.pem" --key "$certs/server.key" \
    --ready-fd 3 3>"$ready/platform" >"$SB/logs/fake_platform.log" 2>&1 &
  await_service "the fake platform" $! "$SB/logs/fake_platform.log" \
    first_line "$ready/platform" "$ready/platform.pid"

  say "running: $*"
  local rc=0
  if [[ -n "${VESKO_SANDBOX_TIMEOUT:-}" ]]; then
    timeout --kill-after=5 "$VESKO_SANDBOX_TIMEOUT" "$@" || rc=$?
    if [[ $rc -eq 124 ]]; then echo "sandbox: command timed out after ${VESKO_SANDBOX_TIMEOUT}s" >&2; fi
  else
    "$@" || rc=$?
  fi
  if ((rc > 128 && rc < 160 && rc != 143)); then
    echo "sandbox: command ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null || echo ?))" >&2
  fi
  exit "$rc"
}

if [[ "${VESKO_SANDBOX_STAGE:-}" == inside ]]; then
  inside "$@"
else
  outside "$@"
fi
