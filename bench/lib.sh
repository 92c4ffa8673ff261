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

# With SERVER_CPUS set (a taskset list, "2,3"), both servers are held to those cores (every
# thread of the given processes), and wrk to WRK_CPUS when that is set: the comparison is of
# what each server does with the same cores.
pin_server() {
  [ -z "${SERVER_CPUS:-}" ] && return 0
  local p
  for p in "$@"; do taskset -apc "$SERVER_CPUS" "$p" >/dev/null; done
}
run_wrk() {
  if [ -n "${WRK_CPUS:-}" ]; then taskset -c "$WRK_CPUS" wrk "$@"; else wrk "$@"; fi
}

# ---- Client files against nginx (bench/http_bench.sh, bench/https_bench.sh). These expect
# $work, and DURATION and ROUNDS for the comparison.

# The files worth comparing, space-separated: the local src/href values of the index page,
# the url()s of its local style sheets, the script loader, and the file nearest 1 KB.
# $FILES, when set, is the list instead.
client_files() {
  if [ -n "${FILES:-}" ]; then echo "$FILES"; return; fi
  local refs fonts="" loader small f
  refs=$(grep -o '\(src\|href\)="/[^"]*"' client/dist/index.html | sed 's/^[a-z]*="\/\(.*\)"$/\1/')
  for f in $refs; do
    case $f in *.css) fonts+=" $(grep -o 'url(/[^)]*)' "client/dist/$f" | sed 's/^url(\/\(.*\))$/\1/' | sort -u | tr '\n' ' ')" ;; esac
  done
  loader=$(cd client/dist && ls assets/require-*.js 2>/dev/null | head -1 || true)
  small=$(cd client/dist && find . -type f ! -name index.html -printf '%s %P\n' |
    awk '{d = $1 - 1024; if (d < 0) d = -d; print d, $2}' | sort -n | head -1 | cut -d' ' -f2)
  printf '%s\n' $refs $fonts $loader $small | awk '!seen[$0]++' | tr '\n' ' '
}

# Starts nginx serving a copy of client/dist from $work/www with, beside each file, the .gz
# variant the build made for ours (none where gzip would not make the file smaller). $1 is
# the body of its server block's listen lines (and any TLS settings). Leaves its pids
# (master and workers) in $npids.
start_nginx() {
  cp -r client/dist "$work/www"
  (cd build/dist_encoded && find . -name '*.gz' -exec cp --parents {} "$work/www/" \;)
  # nginx's workers run as an unprivileged user when it is started as root: they must be
  # able to read the copy (mktemp's folder is private), or every request is answered 403.
  chmod -R a+rX "$work"
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<NGX
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;  # one line per request, as ours writes
  include /etc/nginx/mime.types;
  sendfile on; tcp_nopush on; keepalive_requests 100000;
  gzip_static on; gzip_vary on;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { $1 root $work/www; }
}
NGX
  nginx -c "$work/nginx/nginx.conf" &
  local m
  for _ in $(seq 50); do
    m=$(pgrep -f "nginx -c $work" | head -1 || true)
    [ -n "$m" ] && [ -n "$(pgrep -P "$m" || true)" ] && break
    sleep 0.1
  done
  npids="$m $(pgrep -P "$m" | tr '\n' ' ')"
  pin_server $npids
}

# CPU time (utime + stime, in clock ticks) of the given processes and their threads.
ticks() { for p in "$@"; do awk '{print $14 + $15}' /proc/$p/stat; done | awk '{s += $1} END {print s}'; }

# wrk against $1 with header $2; prints "requests/s server-CPU client-CPU", the CPU times
# in microseconds per request: of processes $3... and of wrk itself. On a busy machine the
# rate swings with the other load, the CPU times much less: the sum of the two is what the
# rate would follow on a machine of its own.
measure() {
  local url=$1 header=$2; shift 2
  local before after out reqs hz client
  hz=$(getconf CLK_TCK)
  before=$(ticks "$@")
  # `times` in the subshell: the user and system time of wrk, its only child.
  out=$(run_wrk -t2 -c50 -d"$DURATION" -H "$header" "$url"; times)
  after=$(ticks "$@")
  reqs=$(echo "$out" | awk '/requests in/ {print $1}')
  client=$(echo "$out" | tail -1 | awk '{
    t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    print t }')
  echo "$(echo "$out" | awk '/Requests\/sec/ {print $2}') $(echo "scale=2; ($after - $before) * 1000000 / $hz / $reqs" | bc) $(echo "scale=2; $client * 1000000 / $reqs" | bc)"
}

# The reply's size and Content-Encoding for URL $2 with header $1, as wrk's request gets it.
probe() {
  curl -sk -o /dev/null -H "$1" -w '%{size_download} %header{content-encoding}' "$2"
}

# Compares the files $FILES (see client_files) as nginx at base URL $1 (pids $npids) and ours
# at $2 (pid $3) serve them with request header $4, in $ROUNDS alternating rounds of
# $DURATION each. Per file: the mean req/s of each, the ratio ours/nginx of the means and
# the median of the per-round ratios, each server's CPU time per request, and the ratio of
# the CPU times per request of server and wrk together (nginx's over ours: what the rate
# ratio would be with the machine to themselves). Prints a line per file and appends it,
# prefixed by $5, to the array `summary`.
compare_files() {
  local nbase=$1 obase=$2 opid=$3 header=$4 label=$5
  local f nSize nEnc oSize oEnc ours theirs ourCpu theirCpu ratios n nc o oc median line i
  local nw ow ourAll theirAll
  for f in $FILES; do
    read -r nSize nEnc <<<"$(probe "$header" "$nbase/$f")"
    read -r oSize oEnc <<<"$(probe "$header" "$obase/$f")"
    # Both must send the same bytes, or the comparison means nothing.
    if [ "$nSize $nEnc" != "$oSize $oEnc" ]; then
      echo "  /$f: nginx sends '$nEnc $nSize', tessarine '$oEnc $oSize': skipped"; continue
    fi
    ours=0; theirs=0; ourCpu=0; theirCpu=0; ourAll=0; theirAll=0; ratios=()
    for i in $(seq "$ROUNDS"); do
      read -r n nc nw <<<"$(measure "$nbase/$f" "$header" $npids)"
      read -r o oc ow <<<"$(measure "$obase/$f" "$header" "$opid")"
      ratios+=("$(echo "scale=3; $o / $n" | bc)")
      theirs=$(echo "$theirs + $n" | bc -l); ours=$(echo "$ours + $o" | bc -l)
      theirCpu=$(echo "$theirCpu + $nc" | bc -l); ourCpu=$(echo "$ourCpu + $oc" | bc -l)
      theirAll=$(echo "$theirAll + $nc + $nw" | bc -l); ourAll=$(echo "$ourAll + $oc + $ow" | bc -l)
    done
    # The machine's speed drifts between rounds; the median of the per-round ratios is the
    # steadier figure.
    median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    line=$(printf '%-48s %7s B %-4s nginx %7.0f req/s %6.1f us | tessarine %7.0f req/s %6.1f us | ratio %s (median %s; rounds %s) | CPU with wrk %s' \
      "/$f" "$oSize" "${oEnc:--}" "$(echo "$theirs / $ROUNDS" | bc -l)" \
      "$(echo "$theirCpu / $ROUNDS" | bc -l)" "$(echo "$ours / $ROUNDS" | bc -l)" \
      "$(echo "$ourCpu / $ROUNDS" | bc -l)" "$(echo "scale=3; $ours / $theirs" | bc)" "$median" \
      "$(IFS=,; echo "${ratios[*]}")" "$(echo "scale=3; $theirAll / $ourAll" | bc)")
    echo "  $line"
    summary+=("$label $line")
  done
}

# compare_files for every client file, first sent as it is, then with gzip: nginx's base
# address, ours, our server's pid. Appends to the caller's `summary`.
compare_both_codings() {
  local mode header
  for mode in plain gzip; do
    header="Accept-Encoding: identity"
    [ $mode = gzip ] && header="Accept-Encoding: gzip"
    echo "== $mode ($header)"
    compare_files "$1" "$2" "$3" "$header" $mode
  done
}
