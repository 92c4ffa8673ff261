#!/usr/bin/env bash
# Exercises deploy/nginx.conf on loopback: a private MariaDB server (tests/support/mariadb.sh),
# two tessarine-server instances on it, nginx terminating TLS with a throw-away certificate in
# front of them; then, through the proxy over HTTPS only: a sign-up, a sign-in (Secure
# cookies), a workbook made, its content saved and read back, and a plain-HTTP request
# redirected to HTTPS. Prints each step; exits non-zero at the first failure. The check signs
# in with a local account, which the plain service offers outside production mode; a real
# deployment runs NODE_ENV=production with Google sign-in.
#
#   bash deploy/reverse-proxy.sh            (after bash scripts/build.sh; needs nginx, curl)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
server=${TESSARINE_SERVER:-$here/build/tessarine-server}
work=$(mktemp -d /tmp/tessarine-proxy.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  bash "$here/tests/support/mariadb.sh" clean "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

bash "$here/tests/support/mariadb.sh" start "$work/db"
pw=$(cat "$work/db/password")
mariadb --no-defaults -uroot --socket="$work/db/mysqld.sock" -e 'CREATE DATABASE tessarine'
key=$(openssl rand -hex 32)
p1=$(port); p2=$(port); https=$(port); http=$(port)
for p in $p1 $p2; do
  mkdir -p "$work/svc$p"
  DB_TYPE=mysql DB_SOCKET="$work/db/mysqld.sock" DB_USER=tessarine DB_PASSWORD="$pw" \
    DB_NAME=tessarine SECURE_SESSION_KEY="$key" PORT=$p TRUSTED_PROXIES=127.0.0.1 \
    XDG_CONFIG_HOME="$work/svc$p" "$server" >"$work/svc$p/out.log" 2>"$work/svc$p/err.log" &
  pids+=($!)
done
for p in $p1 $p2; do
  for _ in $(seq 1 300); do grep -q "Listening on" "$work/svc$p/err.log" && break; sleep 0.1; done
done
sleep 0.5

mkdir -p "$work/nginx"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" \
  2>/dev/null
sed -e "s|@DIR@|$work/nginx|g" -e "s|@PORT1@|$p1|g" -e "s|@PORT2@|$p2|g" \
  -e "s|@HTTPS_PORT@|$https|g" -e "s|@HTTP_PORT@|$http|g" "$here/deploy/nginx.conf" \
  >"$work/nginx/nginx.conf"
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx"
sleep 0.3

base="https://localhost:$https"
c=(curl -sS --cacert "$work/nginx/cert.pem" --resolve "localhost:$https:127.0.0.1" -b "$work/jar" -c "$work/jar")
csrf() { awk '$6 == "csrf_token" { print $7 }' "$work/jar" | tail -1; }
step() { echo "== $*"; }

step "plain HTTP is sent to HTTPS"
code=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$http/")
echo "$code"; [[ $code == "301 https://"* ]]

step "app init over HTTPS sets the Secure CSRF cookie"
"${c[@]}" "$base/view/api/app/init" >/dev/null
grep -q csrf_token "$work/jar"
"${c[@]}" -D - -o /dev/null "$base/view/api/app/init" | grep -i '^set-cookie: csrf_token=.*secure' >/dev/null

step "sign-up and sign-in"
"${c[@]}" -f -H 'Content-Type: application/json' \
  -d '{"name":"Ann","email":"ann@example.test","password":"pw-secret-1"}' "$base/view/api/user/create" >/dev/null
"${c[@]}" -f -H 'Content-Type: application/json' \
  -d '{"email":"ann@example.test","password":"pw-secret-1"}' "$base/view/api/user/login" >/dev/null
"${c[@]}" "$base/view/api/app/init" >/dev/null

step "a workbook made, saved and read back (requests spread over both instances)"
wb=$("${c[@]}" -f -H 'Content-Type: application/json' -H "X-CSRF-TOKEN: $(csrf)" \
  -d '{"name":"through the proxy","description":"d"}' "$base/view/api/workbook/create" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["id"])')
for i in 1 2 3 4; do
  "${c[@]}" -f -H 'Content-Type: application/json' -H "X-CSRF-TOKEN: $(csrf)" \
    -d "{\"content\":{\"save\":$i}}" "$base/view/api/workbook/$wb/content" >/dev/null
  got=$("${c[@]}" -f -H "X-CSRF-TOKEN: $(csrf)" "$base/view/api/workbook/$wb/content" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["content"]["save"])')
  [ "$got" = "$i" ] || { echo "save $i read back as $got"; exit 1; }
done
served1=$(grep -c 'workbook' "$work/svc$p1/err.log" || true)
served2=$(grep -c 'workbook' "$work/svc$p2/err.log" || true)
echo "workbook requests: instance 1: $served1, instance 2: $served2"
echo "reverse proxy: all checks passed"
