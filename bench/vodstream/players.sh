#!/usr/bin/env bash
# vodstream and nginx side by side with players when the CPU is short.
#   bench/vodstream/players.sh [build dir]      (default: build; about 2 minutes)
# Both servers run at once on the upper half of the CPUs (nginx with one worker per CPU)
# beside HOGS busy loops pinned there (default 4 per server CPU); two player programs on
# the lower half each keep PLAYERS players (default 300) at 2 MB/s that seek every 10 s,
# one against each server, for SECONDS (default 60). Prints for each server the 10 s
# windows under 1.9 MB/s, the time to first byte of the seeks, and the server's CPU time.
# PERF=1 records both servers with perf for 20 s in the middle of the run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
players=${PLAYERS:-300}
seconds=${SECONDS_TOTAL:-60}
cpus=$(nproc)
client_cpus="0-$((cpus / 2 - 1))"
server_cpus="$((cpus / 2))-$((cpus - 1))"
server_count=$((cpus - cpus / 2))
hogs=${HOGS:-$((server_count * 4))}
vs_port=18055
ng_port=18056
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target vodstream vodstream_players -j 3 >/dev/null
players_bin="$build/bench/vodstream_players"
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
scratch=$(mktemp -d /tmp/vodstream-players-XXXXXX)
chmod 755 "$scratch"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
mkdir -p "$scratch/drives/L/Movie" "$scratch/tmp" "$scratch/nginx"
chmod 700 "$scratch/tmp"
truncate -s $((4 << 30)) "$scratch/drives/L/Movie/sparse.mkv"
cp "${VODSTREAM_BIN:-$build/run/vodstream}" "$scratch/vodstream"
source "$(dirname "$0")/nginx_conf.sh"
write_nginx_conf "$scratch" $ng_port "$server_count"
ulimit -n 65536 2>/dev/null || true
VODSTREAM_PEER_LIMIT=0 VODSTREAM_PORT=$vs_port TEMP="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" taskset -c "$server_cpus" "$scratch/vodstream" &
vs_pid=$!
pids+=("$vs_pid")
taskset -c "$server_cpus" "$nginx_bin" -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" &
ng_pid=$!
pids+=("$ng_pid")
for _ in $(seq 50); do
  if curl -s -o /dev/null "http://127.0.0.1:$vs_port/" && curl -s -o /dev/null "http://127.0.0.1:$ng_port/Movie/sparse.mkv" -r 0-0; then break; fi
  sleep 0.1
done
for _ in $(seq "$hogs"); do
  taskset -c "$server_cpus" sh -c 'while :; do :; done' &
  pids+=("$!")
done
# CPU time (user + system, seconds) of a process and its children that live.
cpu_of() { local t=0; for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done; awk -v t=$t -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz }'; }
ng_all() { echo "$(pgrep -P "$ng_pid" | tr '\n' ' ')"; }
vs_cpu0=$(cpu_of $vs_pid); ng_cpu0=$(cpu_of $(ng_all))
run_players() { taskset -c "$client_cpus" "$players_bin" --port "$1" --target "$2/sparse.mkv" --file-size $((4 << 30)) \
                  --players "$players" --seconds "$seconds" --threads 2; }
run_players $vs_port "/?progid=L:/Movie" > "$scratch/vs.txt" &
vs_load=$!
run_players $ng_port "/Movie" > "$scratch/ng.txt" &
ng_load=$!
if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
  sleep $((seconds / 3))
  perf record -q -g -o "$scratch/perf-vs.data" -p "$vs_pid" -- sleep 20 >/dev/null 2>&1 &
  perf record -q -g -o "$scratch/perf-ng.data" -p "$(ng_all | tr ' ' ',' | sed 's/,$//')" -- sleep 20 >/dev/null 2>&1 &
fi
load_mid=""
sleep $((seconds / 2))
load_mid=$(cut -d' ' -f1 /proc/loadavg)
wait "$vs_load" "$ng_load"
vs_cpu=$(awk -v a="$vs_cpu0" -v b="$(cpu_of $vs_pid)" 'BEGIN { printf "%.1f", b - a }')
ng_cpu=$(awk -v a="$ng_cpu0" -v b="$(cpu_of $(ng_all))" 'BEGIN { printf "%.1f", b - a }')
wait_perf() { while pgrep -f "perf record -q -g -o $scratch" >/dev/null; do sleep 0.5; done; }
echo "$players players a server at 2 MB/s, a seek every 10 s, ${seconds} s; $hogs busy loops on the server CPUs $server_cpus"
echo "vodstream: $(cat "$scratch/vs.txt") cpu_s=$vs_cpu"
echo "nginx:     $(cat "$scratch/ng.txt") cpu_s=$ng_cpu"
echo "load average in the middle of the run: $load_mid"
if [ "${PERF:-0}" = 1 ] && command -v perf >/dev/null; then
  wait_perf
  for s in vs ng; do
    echo "--- perf, $s: top symbols"
    perf report -q -i "$scratch/perf-$s.data" --no-children -g none --sort symbol 2>/dev/null | grep -v "^$" | head -15
  done
fi
