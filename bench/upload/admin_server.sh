# Sourced by the upload benchmarks: starts build-bench/bin/server on a free
# loopback port with its data in $work/data, signs in and creates the project
# "bench". Extra NAME=value settings for the server follow the call.
#
# Sets: pid (the server's), base (its URL), jar (the cookie file), project (the
# new project's id), csrf (the sign-in's CSRF token). Fails the caller when the
# server does not start or the project cannot be made.
start_signed_in_server() {
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  base="http://127.0.0.1:$port"
  env ADMIN_EMAIL=bench@example.com ADMIN_PASSWORD='bench password 1' APP_ADDR="127.0.0.1:$port" \
    DATA_DIR="$work/data" APP_READ_TIMEOUT=0 APP_WRITE_TIMEOUT=0 APP_LOG_LEVEL=WARN "$@" \
    build-bench/bin/server >"$work/server.log" 2>&1 &
  pid=$!
  local up=0
  for _ in $(seq 100); do
    if curl -fsS --max-time 2 "$base/healthz" >/dev/null 2>&1; then up=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  (( up )) || { cat "$work/server.log" >&2; echo "the server did not start" >&2; exit 1; }

  jar="$work/cookies"
  curl -fsS --max-time 10 -c "$jar" -b "$jar" -o /dev/null "$base/admin/login"
  curl -fsS --max-time 10 -c "$jar" -b "$jar" -o /dev/null --data-urlencode "email=bench@example.com" \
    --data-urlencode "password=bench password 1" --data-urlencode "csrf_token=$(csrf_token)" "$base/admin/login"
  local location
  location=$(curl -sS --max-time 10 -c "$jar" -b "$jar" -o /dev/null -w '%{redirect_url}' \
    --data-urlencode "name=Bench" --data-urlencode "slug=bench" --data-urlencode "csrf_token=$(csrf_token)" \
    "$base/admin/projects")
  project=$(sed -E 's|.*/admin/projects/([0-9]+).*|\1|' <<<"$location")
  [[ $project =~ ^[0-9]+$ ]] || { echo "could not create the project ($location)" >&2; exit 1; }
  csrf=$(csrf_token)
}

csrf_token() { awk '$6 == "tidewell_csrf" { print $7 }' "$jar"; }
