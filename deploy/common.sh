# shellcheck shell=bash
# Sourced by the recipes: the run record (RUN_DIR/run.conf) that lets
# deploy/resume.sh re-run a sweep's missing shards with the settings it
# started with.

# The run record: one "key=value" line per setting, the value taken as
# plain text up to the end of the line. It is read back by read_run_conf,
# never run as shell code. Keys that may appear more than once (options
# handed on to an engine) are listed in run_conf_lists.
run_conf_keys=(engine shards bin args relay retry_pause jobs sshlogin max_running)
run_conf_lists=(sbatch_option)

# write_run_conf FILE KEY=VALUE...: writes the record, or fails when a value
# holds a line break (it could not be read back as it was).
write_run_conf() {
  local file=$1 pair
  shift
  for pair in "$@"; do
    if [[ $pair == *$'\n'* ]]; then
      echo "$0: a setting holds a line break: ${pair%%=*}" >&2
      return 1
    fi
  done
  printf '%s\n' "$@" >"$file.part" && mv -f "$file.part" "$file"
}

# read_run_conf FILE: fills the associative array run_conf (declared by the
# caller) and the array run_conf_sbatch_option. Fails with a message on a
# line that is not a known key.
# shellcheck disable=SC2034 # both are read by the caller
read_run_conf() {
  local file=$1 line key known
  run_conf=() run_conf_sbatch_option=()
  [ -f "$file" ] || {
    echo "$0: $file is missing: the run was not started by a recipe that records its settings" >&2
    return 1
  }
  while IFS= read -r line || [ -n "$line" ]; do
    key=${line%%=*}
    known=0
    if [[ $line == *=* ]]; then
      for k in "${run_conf_keys[@]}"; do [ "$k" = "$key" ] && known=1; done
      for k in "${run_conf_lists[@]}"; do [ "$k" = "$key" ] && known=2; done
    fi
    case $known in
      1) run_conf[$key]=${line#*=} ;;
      2) run_conf_sbatch_option+=("${line#*=}") ;;
      *)
        echo "$0: $file: not a setting: $line" >&2
        return 1
        ;;
    esac
  done <"$file"
}

# valid_shard_list LIST SHARDS: succeeds when LIST is comma-separated shard
# numbers, each below SHARDS.
valid_shard_list() {
  local list=$1 shards=$2 k
  [[ $list =~ ^[0-9]{1,6}(,[0-9]{1,6})*$ ]] || return 1
  for k in ${list//,/ }; do
    ((10#$k < shards)) || return 1
  done
}
