#!/usr/bin/env bash
# The relay checks the exchange's certificate for real: a throw-away CA and
# server certificates made here, a second nginx terminating TLS in front of
# the simulator as the exchange, and the relay pointed at it with one trust
# setting per case. Only a certificate chained to the trusted CA and naming
# the upstream host lets a request through; otherwise start.sh, which
# fetches the instrument list first, refuses to start, saying why: nothing
# reaches the simulator and nothing is archived.
# shellcheck source-path=SCRIPTDIR source=../support/lib.sh
source "$(dirname "$0")/../support/lib.sh"
# shellcheck source=relay_lib.sh
source "$(dirname "$0")/relay_lib.sh"

tls=$work/tls
mkdir -p "$tls/tmp"
system_ca=/etc/ssl/certs/ca-certificates.crt
[ -r "$system_ca" ] || fail "no system CA file $system_ca (Debian package \"ca-certificates\")"

# make_key NAME: a P-256 key in $tls/NAME.key (fast to make, unlike RSA).
make_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tls/$1.key" 2>/dev/null ||
    fail "openssl could not make the key $1"
}

# The CA, from a configuration of its own so that the system's openssl.cnf
# adds nothing.
make_key ca
printf '%s\n' '[req]' 'distinguished_name = dn' 'x509_extensions = ca' 'prompt = no' \
  '[dn]' 'CN = tolvarent relay test CA' \
  '[ca]' 'basicConstraints = critical,CA:TRUE' 'keyUsage = critical,keyCertSign' \
  'subjectKeyIdentifier = hash' >"$tls/ca.cnf"
openssl req -x509 -config "$tls/ca.cnf" -key "$tls/ca.key" -days 2 -out "$tls/ca.crt" ||
  fail "openssl could not make the CA"

# make_server_cert NAME SUBJECT_ALT_NAMES: a server certificate signed by the
# CA, in $tls/NAME.crt with its key $tls/NAME.key.
serial=1
make_server_cert() {
  local name=$1 names=$2
  make_key "$name"
  printf '%s\n' "subjectAltName = $names" 'basicConstraints = critical,CA:FALSE' \
    'keyUsage = critical,digitalSignature' 'extendedKeyUsage = serverAuth' \
    'authorityKeyIdentifier = keyid' >"$tls/$name.ext"
  openssl req -new -key "$tls/$name.key" -subj "/CN=${names#*:}" -out "$tls/$name.csr" &&
    openssl x509 -req -in "$tls/$name.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" \
      -set_serial "$((serial++))" -days 2 -extfile "$tls/$name.ext" -out "$tls/$name.crt" 2>/dev/null ||
    fail "openssl could not make the certificate $name"
}
make_server_cert local 'DNS:localhost,IP:127.0.0.1'
make_server_cert other 'DNS:other.example'
openssl verify -CAfile "$tls/ca.crt" "$tls/local.crt" "$tls/other.crt" >/dev/null ||
  fail "the server certificates do not verify against their own CA"

start_sim --log --live 2
sim_origin=$TOLVARENT_E2E_ORIGIN

# The exchange: one nginx terminating TLS on two free loopback ports, one
# with the certificate for localhost, one with the certificate for another
# host, both passing requests on to the simulator.
port_local=$(free_port)
port_other=$(free_port)
cat >"$tls/nginx.conf" <<EOF
worker_processes 1;
daemon off;
user $(id -un) $(id -gn);
pid $tls/nginx.pid;
error_log $tls/error.log warn;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $tls/tmp/body;
  proxy_temp_path $tls/tmp/proxy;
  fastcgi_temp_path $tls/tmp/fastcgi;
  uwsgi_temp_path $tls/tmp/uwsgi;
  scgi_temp_path $tls/tmp/scgi;
  proxy_buffering off;
  server {
    listen 127.0.0.1:$port_local ssl;
    ssl_certificate $tls/local.crt;
    ssl_certificate_key $tls/local.key;
    location / { proxy_pass $sim_origin; }
  }
  server {
    listen 127.0.0.1:$port_other ssl;
    ssl_certificate $tls/other.crt;
    ssl_certificate_key $tls/other.key;
    location / { proxy_pass $sim_origin; }
  }
}
EOF
nginx -p "$tls" -e "$tls/error.log" -c "$tls/nginx.conf" &
services+=("$!")
for port in "$port_local" "$port_other"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue 2
    kill -0 "${services[-1]}" 2>/dev/null || break
    sleep 0.05
  done
  fail "the TLS upstream does not listen on $port: $(tail -n 3 "$tls/error.log")"
done
step "TLS upstream on ports $port_local (localhost) and $port_other (other.example)"

requests=(
  "candles/BTC-USDT-SWAP/1H.json|/api/v5/market/candles?instId=BTC-USDT-SWAP&bar=1H&limit=300"
  "instruments/SWAP.json|/api/v5/public/instruments?instType=SWAP"
)
# The replies as the simulator serves them, for the case that passes.
for r in "${requests[@]}"; do
  IFS='|' read -r file request <<<"$r"
  mkdir -p "$work/direct/$(dirname "$file")"
  curl -sf -o "$work/direct/$file" "$sim_origin$request" || fail "the simulator did not answer $request"
done
await_sim_requests "${#requests[@]}" || fail "the simulator's log does not show its requests"

# name | upstream | trusted certificates | expected status | reason start.sh gives
cases=(
  "CA trusted|https://localhost:$port_local|$tls/ca.crt|200|"
  "CA not trusted (the system's CAs)|https://localhost:$port_local|$system_ca|refused|SSL certificate problem"
  "certificate for another host|https://localhost:$port_other|$tls/ca.crt|refused|no alternative certificate subject name matches target host name 'localhost'"
)
n=0
for case in "${cases[@]}"; do
  IFS='|' read -r name upstream ca want reason <<<"$case"
  archive=$work/archive-$((n++))
  before=$(sim_requests)
  if [ "$want" = refused ]; then
    # The list is fetched at the start, through the same check: a relay
    # that could never reach the exchange does not start.
    status=0
    RELAY_LISTEN="127.0.0.1:$(free_port)" RELAY_UPSTREAM="$upstream" RELAY_CA_FILE="$ca" \
      "$repo/deploy/relay/start.sh" "$archive" 2>"$work/start.err" || status=$?
    [ "$status" -eq 2 ] || fail "$name: start.sh ended with $status, expected 2"
    grep -qF "$reason" "$work/start.err" || fail "$name: start.sh does not say why: $(cat "$work/start.err")"
    [ ! -e "$archive/relay.pid" ] || fail "$name: start.sh left a relay.pid"
    (($(sim_requests) == before)) || fail "$name: a request reached the simulator"
    stored=$(cd "$archive" && find instruments candles .relay/stored -type f 2>/dev/null | tr '\n' ' ')
    [ -z "$stored" ] || fail "$name: a refused upstream's reply was kept: $stored"
    step "$name: refused at the start"
    continue
  fi
  start_relay "$archive" RELAY_UPSTREAM="$upstream" RELAY_CA_FILE="$ca"
  for r in "${requests[@]}"; do
    IFS='|' read -r file request <<<"$r"
    got=$(curl -s -o "$work/reply" -w '%{http_code}' "http://127.0.0.1:$relay_port$request")
    [ "$got" = "$want" ] || fail "$name: $request gave status $got, expected $want"
    cmp -s "$work/reply" "$work/direct/$file" || fail "$name: the reply to $request is not the simulator's"
  done
  stop_relay "$archive" >/dev/null
  stored=$(cd "$archive" && find instruments candles -type f 2>/dev/null | LC_ALL=C sort | tr '\n' ' ')
  await_sim_requests $((before + ${#requests[@]})) || fail "$name: the requests did not reach the simulator"
  [ "$stored" = "candles/BTC-USDT-SWAP/1H.json instruments/SWAP.json " ] ||
    fail "$name: the archive holds: $stored"
  for r in "${requests[@]}"; do
    file=${r%%|*}
    cmp -s "$archive/$file" "$work/direct/$file" || fail "$name: $file is not the reply passed on"
  done
  [ "$(wc -l <"$archive/manifest.jsonl")" -eq 2 ] || fail "$name: the manifest does not list both replies"
  step "$name: $want"
done

# Certificates are matched against host names only, so an exchange given by
# address could never be verified: the relay refuses to start instead of
# answering 502 to every request.
archive=$work/archive-by-address
if RELAY_LISTEN="127.0.0.1:$(free_port)" RELAY_UPSTREAM="https://127.0.0.1:$port_local" \
  RELAY_CA_FILE="$tls/ca.crt" "$repo/deploy/relay/start.sh" "$archive" 2>"$work/start.err"; then
  services+=("$(cat "$archive/relay.pid")")
  fail "the relay started with an upstream given by address"
fi
grep -q 'host name, not an address' "$work/start.err" || fail "start.sh does not say why: $(cat "$work/start.err")"
[ ! -e "$archive/relay.pid" ] || fail "start.sh left a relay.pid"
step "an https upstream given by address is refused at start"
