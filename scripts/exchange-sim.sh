# shellcheck shell=bash
# Sourced by the scripts that run the bundled exchange simulator.
# shellcheck disable=SC2034 # the variables set here are read by those scripts

# start_exchange_sim BIN PORT_FILE ERR_FILE [ARGS...]
# Starts the simulator BIN with ARGS in the background (with --port 0 among
# them, on a free port), its standard output discarded, its standard error in
# ERR_FILE, and sets exchange_sim_pid, and exchange_sim_origin to the
# "http://127.0.0.1:PORT" it listens on. Returns 0 once it listens; returns 1
# when it ends first or does not listen within 10 s, having stopped it.
start_exchange_sim() {
  local bin=$1 port_file=$2 err_file=$3
  shift 3
  rm -f "$port_file"
  exchange_sim_origin=
  "$bin" --port-file "$port_file" "$@" >/dev/null 2>"$err_file" &
  exchange_sim_pid=$!
  for _ in $(seq 200); do
    if [ -s "$port_file" ]; then
      exchange_sim_origin=http://127.0.0.1:$(cat "$port_file")
      return 0
    fi
    kill -0 "$exchange_sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  stop_exchange_sim
  return 1
}

# stop_exchange_sim
# Stops the simulator that start_exchange_sim started, if it runs, and waits
# for its end.
stop_exchange_sim() {
  [ -n "${exchange_sim_pid:-}" ] || return 0
  kill "$exchange_sim_pid" 2>/dev/null || true
  wait "$exchange_sim_pid" 2>/dev/null || true
  exchange_sim_pid=
}

# record_archive ARCHIVE_TOOL ORIGIN DIR
# Makes DIR an archive as the relay leaves one, of the request targets (path
# and query) read one a line from standard input: each fetched from ORIGIN
# into a file of its own, and DIR/manifest.jsonl naming each file with its
# request, size and SHA-256, written by ARCHIVE_TOOL (the project's
# tolvarent-archive). One curl for all, over one connection. Returns 1 when a
# request fails.
record_archive() {
  local tool=$1 origin=$2 dir=$3 n=0 target
  local targets=()
  while IFS= read -r target; do targets+=("$target"); done
  mkdir -p "$dir/r" || return 1
  for target in "${targets[@]}"; do
    n=$((n + 1))
    printf 'url = "%s"\noutput = "%s"\n' "$origin$target" "$dir/r/$n.json"
  done >"$dir/curl.conf"
  curl -sf -K "$dir/curl.conf" || return 1
  rm -f "$dir/curl.conf"
  n=0
  for target in "${targets[@]}"; do
    n=$((n + 1))
    printf 'r/%s.json\t%s\t2024-06-01T00:00:00+00:00\tr/%s.json\n' "$n" "$target" "$n"
  done | "$tool" manifest "$dir" >"$dir/manifest.jsonl"
}
