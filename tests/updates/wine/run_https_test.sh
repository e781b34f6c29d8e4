#!/usr/bin/env bash
# Runs a WinHTTP update-check test program under Wine against a scripted local HTTPS server
# (the update check's own test, and the editor's menu test).
#   run_https_test.sh <test program .exe> <root store tool .exe> <feed_server.py>
# Creates a throw-away certificate authority and a server certificate for localhost/127.0.0.1,
# trusts the authority in the Wine prefix's local-machine root store for this run only (Wine's
# WinHTTP verifies the server through crypt32, whose root store includes that registry store),
# starts the server on 127.0.0.1, runs the test program, then checks once more without the
# authority. On every way out it stops the server (by its pid), removes the authority from the
# store and deletes the keys.
set -euo pipefail
test_exe="$1"
store_tool="$2"
server_py="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
wine_run="$here/../../../tools/ci/wine-run.sh"

work="$(mktemp -d)"
server_pid=""
ca_added=0
to_windows() { printf 'Z:%s' "${1//\//\\}"; }

cleanup() {
  local status=$?
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ "$ca_added" = 1 ]; then
    if ! "$wine_run" "$store_tool" remove "$(to_windows "$work/ca.der")"; then
      echo "could not remove the test CA from the Wine root store" >&2
      status=1
    fi
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 1 \
  -subj "/CN=ZEL Vexlo test CA $$ $(date +%s)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 \
  -extfile server.ext 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der

# The test talks to 127.0.0.1 only: no proxy from the environment may take part.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
export no_proxy="localhost,127.0.0.1"

python3 "$server_py" --cert server.pem --key server.key --port-file port --log requests.log \
  --scenario-file "$work/scenario" &
server_pid=$!
for _ in $(seq 1 100); do
  [ -s port ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the test server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s port ] || { echo "the test server did not report its port" >&2; exit 1; }

ca_added=1
"$wine_run" "$store_tool" add "$(to_windows "$work/ca.der")"

export VEXLO_TEST_HTTPS_PORT="$(cat port)"
export VEXLO_TEST_HTTPS_LOG="$(to_windows "$work/requests.log")"
# The answer to the product's own slug, chosen by the test program as it goes.
export VEXLO_TEST_HTTPS_SCENARIO="$(to_windows "$work/scenario")"
"$wine_run" "$test_exe" --gtest_brief=1 --gtest_filter=-*WithoutATrustedCertificate*

# Without the authority in the store, the same server must fail the certificate check.
"$wine_run" "$store_tool" remove "$(to_windows "$work/ca.der")"
ca_added=0
VEXLO_TEST_HTTPS_UNTRUSTED=1 "$wine_run" "$test_exe" --gtest_brief=1 --gtest_filter=*WithoutATrustedCertificate*
