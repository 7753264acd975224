# shellcheck shell=bash
# Sourced by the scripts that run the bundled exchange simulator.

# start_exchange_sim BIN PORT_FILE ERR_FILE [ARGS...]
# Starts the simulator BIN with ARGS in the background, its standard output
# discarded, its standard error in ERR_FILE, and sets exchange_sim_pid.
# Returns 0 once it listens (it has written its port to PORT_FILE); returns
# 1 when it ends first or does not listen within 10 s, having stopped it.
start_exchange_sim() {
  local bin=$1 port_file=$2 err_file=$3
  shift 3
  rm -f "$port_file"
  "$bin" --port-file "$port_file" "$@" >/dev/null 2>"$err_file" &
  exchange_sim_pid=$!
  for _ in $(seq 200); do
    [ -s "$port_file" ] && return 0
    kill -0 "$exchange_sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$exchange_sim_pid" 2>/dev/null || true
  wait "$exchange_sim_pid" 2>/dev/null || true
  exchange_sim_pid=
  return 1
}
