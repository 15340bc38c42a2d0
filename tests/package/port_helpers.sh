# Shared by the package checks (sourced): waiting for output and for TCP
# ports on this machine. Needs a fail function of the sourcing script.

# Waits up to $3 seconds for the pattern $2 in file $1.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

port_in_use() {
  local hex
  hex=$(printf '%04X' "$1")
  awk 'NR > 1 { print $2 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null | grep -i ":$hex\$" >/dev/null
}

# Waits up to $2 seconds for an established TCP connection on local port $1.
wait_established() {
  local hex deadline=$((SECONDS + $2))
  hex=$(printf '%04X' "$1")
  until awk 'NR > 1 && $4 == "01" { print $2 }' /proc/net/tcp /proc/net/tcp6 2>/dev/null |
      grep -qi ":$hex\$"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

free_port() {
  local p
  for _ in $(seq 200); do
    p=$((20000 + RANDOM % 40000))
    [ "$p" -ne "${1:-0}" ] && ! port_in_use "$p" && { echo "$p"; return; }
  done
  fail "no free TCP port"
}
