#!/usr/bin/env bash
# A newcomer's first run: on a fresh stage scripts/run writes a 16-character key and serves
# /html; a key of the wrong length stops it, naming the file, and the key is left as written.
set -euo pipefail
cd "$(dirname "$0")/.."
unset AES_KEY
export APPDATA; APPDATA=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$APPDATA" "$log"' EXIT
free_port() { node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }
status_of() { node -e "fetch(process.argv[1]).then(r=>console.log(r.status),()=>console.log(0))" "$1"; }
fail() { echo "first run: $*" >&2; cat "$log" >&2; exit 1; }

rm -rf build/stage
port=$(free_port)
scripts/run test "$port" >"$log" 2>&1 &
pid=$!
status=0
while kill -0 "$pid" 2>/dev/null; do
  status=$(status_of "http://127.0.0.1:$port/html")
  [ "$status" = 200 ] && break
  sleep 1
done
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
[ "$status" = 200 ] || fail "/html answered $status"
key=$(sed -n 's/^AES_KEY=//p' build/stage/.env)
[ ${#key} -eq 16 ] || fail "wrote a key of ${#key} characters"

echo 'AES_KEY="0123456789abcdefX"' >build/stage/.env
if scripts/run test "$(free_port)" >"$log" 2>&1; then fail "started with a 17-character key"; fi
grep -q 'build/stage/.env: AES_KEY has 17 characters' "$log" || fail "no message naming the file"
[ "$(cat build/stage/.env)" = 'AES_KEY="0123456789abcdefX"' ] || fail "the key was overwritten"
rm build/stage/.env
echo "first run: ok"
