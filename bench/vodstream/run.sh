#!/usr/bin/env bash
# vodstream against nginx on the same drive folder, over loopback.
#   bench/vodstream/run.sh [build dir]        (default: build)
# Builds vodstream and the load program, makes a 1 GiB file and a 4 GiB sparse file in a
# scratch run directory, starts vodstream and nginx (sendfile on, keep-alive off) on
# their own loopback ports and prints each figure for both servers with the ratio
# vodstream/nginx: the median of ROUNDS runs in which the two servers take turns.
# The load program runs on the lower half of the CPUs and both servers on the upper half
# (nginx with one worker process per server CPU), so that neither server takes CPU time
# from the client that measures it.
# Then the system calls each server makes per request: strace -c -f attached to it over
# 1000 sequential 1 MiB ranges (what either makes while idle for those seconds included).
# Environment: SECONDS_PER_RUN (default 5), ROUNDS (default 3), LEVELS (default
# "1 50 200 1000"), THREADS (load threads, default: the client CPUs), KEEP=1 keeps the
# scratch folder, VODSTREAM_BIN tries another vodstream binary (default: the build's).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
per_run=${SECONDS_PER_RUN:-5}
levels=${LEVELS:-"1 50 200 1000"}
cpus=$(nproc)
if [ "$cpus" -ge 4 ]; then
  client_cpus="0-$((cpus / 2 - 1))"
  server_cpus="$((cpus / 2))-$((cpus - 1))"
  server_count=$((cpus - cpus / 2))
else
  client_cpus="0-$((cpus - 1))"
  server_cpus=$client_cpus
  server_count=$cpus
fi
load_threads=${THREADS:-$((cpus >= 4 ? cpus / 2 : cpus))}
vs_port=18045
ng_port=18046

if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target vodstream vodstream_load -j 3 >/dev/null
load_bin="$build/bench/vodstream_load"
load() { taskset -c "$client_cpus" "$load_bin" "$@"; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

scratch=$(mktemp -d /tmp/vodstream-bench-XXXXXX)
chmod 755 "$scratch"
vs_pid=""
ng_pid=""
cleanup() {
  [ -n "$vs_pid" ] && kill "$vs_pid" 2>/dev/null && wait "$vs_pid" 2>/dev/null || true
  [ -n "$ng_pid" ] && kill "$ng_pid" 2>/dev/null && wait "$ng_pid" 2>/dev/null || true
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT

movie="$scratch/drives/L/Movie"
mkdir -p "$movie" "$scratch/tmp" "$scratch/nginx"
cp "${VODSTREAM_BIN:-$build/run/vodstream}" "$scratch/vodstream"
echo "making the files in $scratch ..."
head -c $((1 << 30)) /dev/urandom > "$movie/one.mkv"
truncate -s $((4 << 30)) "$movie/sparse.mkv"
sync  # no write-back left to disturb the first figures
cat "$movie/one.mkv" "$movie/sparse.mkv" > /dev/null  # into the page cache for both servers

source "$(dirname "$0")/nginx_conf.sh"
write_nginx_conf "$scratch" $ng_port "$server_count"

ulimit -n 65536 2>/dev/null || true
# All the load comes from one address: no per-peer cap.
VODSTREAM_PEER_LIMIT=0 VODSTREAM_PORT=$vs_port TEMP="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" taskset -c "$server_cpus" "$scratch/vodstream" &
vs_pid=$!
taskset -c "$server_cpus" "$nginx_bin" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" &
ng_pid=$!
for _ in $(seq 50); do
  if curl -s -o /dev/null "http://127.0.0.1:$vs_port/" && curl -s -o /dev/null "http://127.0.0.1:$ng_port/Movie/one.mkv" -r 0-0; then break; fi
  sleep 0.1
done

vs_target="/?progid=L:/Movie"
ng_target="/Movie"
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<" $2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
row() { printf "%-44s %12s %12s %8s\n" "$1" "$2" "$3" "$4"; }
# The median of one figure over the result lines given, or their sum for counts.
median() { local key=$1; shift; printf '%s\n' "$@" | sed -n "s/.* $key=\([^ ]*\).*/\1/p;s/^$key=\([^ ]*\).*/\1/p" | sort -g |
  awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
total() { local key=$1; shift; printf '%s\n' "$@" | sed -n "s/^$key=\([^ ]*\).*/\1/p;s/.* $key=\([^ ]*\).*/\1/p" | awk '{ s += $1 } END { print s + 0 }'; }

# Threads of a process (and its children, for nginx).
threads_of() { local n=0; for p in "$@"; do n=$((n + $(awk '/^Threads:/ {print $2}' /proc/$p/status))); done; echo $n; }
# Proportional set size in KiB: pages shared by nginx's processes counted once in all.
pss_of() { local k=0; for p in "$@"; do k=$((k + $(awk '/^Pss:/ {print $2}' /proc/$p/smaps_rollup))); done; echo $k; }
peak_mib() { sort -n "$1" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
ng_pids() { echo "$ng_pid $(pgrep -P "$ng_pid" | tr '\n' ' ')"; }

rounds=${ROUNDS:-3}
ranges() { load --port "$1" --target "$2/sparse.mkv" --file-size $((4 << 30)) --range $((1 << 20)) \
             --connections "$3" --seconds "$per_run" --threads "$load_threads"; }

# A short warm-up of each server, not counted.
ranges $vs_port "$vs_target" 50 >/dev/null
ranges $ng_port "$ng_target" 50 >/dev/null

# System calls per request: strace counting every thread (and every nginx worker) while
# one client asks 1000 ranges in a row.
calls_per_request() {  # port target pid...
  local port=$1 target=$2 out="$scratch/strace-$1.txt" st
  shift 2
  if ! command -v strace >/dev/null; then echo "-"; return; fi
  strace -f -c -q -o "$out" -p "$*" 2>/dev/null &
  st=$!
  sleep 1
  load --port "$port" --target "$target/sparse.mkv" --file-size $((4 << 30)) --range $((1 << 20)) \
       --connections 1 --requests 1000 --threads 1 >/dev/null
  kill -INT "$st" 2>/dev/null; wait "$st" 2>/dev/null || true
  awk '$NF == "total" { printf "%.1f", $4 / 1000 }' "$out"
}
vs_calls=$(calls_per_request $vs_port "$vs_target" "$vs_pid")
ng_calls=$(calls_per_request $ng_port "$ng_target" $(pgrep -P "$ng_pid" | tr '\n' ' '))

echo
echo "median of $rounds rounds, vodstream and nginx taking turns; ${per_run} s per run"
row "figure" "vodstream" "nginx" "ratio"
row "------" "---------" "-----" "-----"

vs=(); ng=()
for _ in $(seq "$rounds"); do
  vs+=("$(load --port $vs_port --target "$vs_target/one.mkv" --connections 1 --requests 2 --timeout-ms 60000)")
  ng+=("$(load --port $ng_port --target "$ng_target/one.mkv" --connections 1 --requests 2 --timeout-ms 60000)")
done
a=$(median mbps "${vs[@]}"); b=$(median mbps "${ng[@]}")
row "one stream of 1 GiB: MB/s" "$a" "$b" "$(ratio "$a" "$b")"

peak_threads=0
for c in $levels; do
  vs=(); ng=()
  for _ in $(seq "$rounds"); do
    sampler=""
    if [ "$c" = 1000 ]; then
      ( while kill -0 $vs_pid 2>/dev/null; do threads_of $vs_pid; pss_of $vs_pid >> "$scratch/vs_pss.txt"; sleep 0.2; done ) >> "$scratch/threads.txt" &
      sampler=$!
    fi
    vs+=("$(ranges $vs_port "$vs_target" "$c")")
    if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true; sampler=""; fi
    sleep 1
    if [ "$c" = 1000 ]; then
      ( while kill -0 $ng_pid 2>/dev/null; do pss_of $(ng_pids); sleep 0.2; done ) >> "$scratch/ng_pss.txt" 2>/dev/null &
      sampler=$!
    fi
    ng+=("$(ranges $ng_port "$ng_target" "$c")")
    if [ -n "$sampler" ]; then kill "$sampler" 2>/dev/null; wait "$sampler" 2>/dev/null || true; fi
    if [ "$c" = 1000 ]; then n=$(threads_of $(ng_pids)); ng_threads=$(( ${ng_threads:-0} > n ? ${ng_threads:-0} : n )); fi
    sleep 1
  done
  for key in rps mbps; do
    a=$(median $key "${vs[@]}"); b=$(median $key "${ng[@]}")
    row "$c conn, 1 MiB ranges: $( [ $key = rps ] && echo requests/s || echo MB/s)" "$a" "$b" "$(ratio "$a" "$b")"
  done
  row "$c conn, 1 MiB ranges: errors (all rounds)" "$(total errors "${vs[@]}")" "$(total errors "${ng[@]}")" ""
  for key in ttfb_p50_ms ttfb_p99_ms; do
    a=$(median $key "${vs[@]}"); b=$(median $key "${ng[@]}")
    row "$c conn, time to first byte $( [ $key = ttfb_p50_ms ] && echo p50 || echo p99) (ms)" "$a" "$b" "$(ratio "$a" "$b")"
  done
  if [ "$c" = 1000 ]; then
    peak_threads=$(sort -n "$scratch/threads.txt" | tail -1)
    vs_pss=$(peak_mib "$scratch/vs_pss.txt"); ng_pss=$(peak_mib "$scratch/ng_pss.txt")
  fi
done
row "system calls per request (strace)" "$vs_calls" "$ng_calls" "$(ratio "$vs_calls" "$ng_calls")"
if [ -n "${vs_pss:-}" ]; then
  row "threads at 1000 connections (peak)" "$peak_threads" "${ng_threads:-}" ""
  row "peak proportional set size, PSS (MiB)" "$vs_pss" "${ng_pss:-}" "$(ratio "$vs_pss" "${ng_pss:-0}")"
fi
echo
echo "MB/s are 10^6 bytes per second. Servers on CPUs $server_cpus (nginx: $server_count worker processes),"
echo "load program on CPUs $client_cpus with $load_threads threads. Machine load now: $(cut -d' ' -f1-3 /proc/loadavg)"
