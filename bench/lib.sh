# Shared steps of the wrk benchmark scripts (sourced, not run). Expects $SERVER, $PORT,
# $work and $base to be set.

# Waits until the service at $base answers.
wait_up() {
  for _ in $(seq 100); do curl -s -o /dev/null "$base/view/api/app/init" && return 0; sleep 0.1; done
  return 1
}

# Starts the service in development mode on $work (with the environment assignments given,
# if any), signs a local account up and logs it in; leaves the cookies in $work/jar and the
# service's pid in $pid (still running).
start_signed_in() {
  env "$@" XDG_CONFIG_HOME="$work" PORT="$PORT" "$SERVER" 2>"$work/dev.err" >/dev/null &
  pid=$!
  wait_up
  curl -s -o /dev/null -c "$work/jar" "$base/view/api/app/init"
  curl -s -o /dev/null -H 'Content-Type: application/json' \
    -d '{"name":"Bench","email":"bench@example.com","password":"bench-pass-1"}' "$base/view/api/user/create"
  curl -s -o /dev/null -c "$work/jar" -H 'Content-Type: application/json' \
    -d '{"email":"bench@example.com","password":"bench-pass-1"}' "$base/view/api/user/login"
}
