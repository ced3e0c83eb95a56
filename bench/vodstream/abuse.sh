#!/usr/bin/env bash
# vodstream against misbehaving clients over loopback: the figures of its limits.
#   bench/vodstream/abuse.sh [build dir]        (default: build; about 5 minutes)
# 1. 1500 connections from 127.0.0.1 trickle their heads (a byte every 5 s) and 2000
#    more are opened and dropped, while a good client at 127.0.0.2 asks for a file every
#    200 ms: its answer times, the server's peak resident memory and threads.
# 2. SIGTERM while 1500 tricklers are connected: the time until the program has ended.
# 3. 5000 requests with refused 2 KB targets: what they add to movie.log.
# 4. The flood: 200 addresses of 127.0.0.0/8 x 64 connections each (the per-address cap)
#    trickle their heads (a byte every 5 s), while a
#    good client at 127.0.0.2 asks for a file every second for 40 s: its answer times,
#    the server's peak resident memory, threads and descriptors.
# 5. The same flood, each trickler reconnecting at once when the server closes it.
# 6. Readers that stop reading: 130 addresses x 64 connections ask for a 1 GiB movie with
#    a 4 KiB receive buffer and never read, while the good client asks every second for
#    40 s: its answer times, peak memory, threads, descriptors.
# 7. The same readers, each opened again at once when the server closes it.
# VODSTREAM_BIN tries another vodstream binary (default: the build's); KEEP=1 keeps the
# scratch folder; SECTIONS="6 7" runs only those sections.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target vodstream vodstream_abuse -j 3 >/dev/null
bin=${VODSTREAM_BIN:-$build/run/vodstream}
abuse="$build/bench/vodstream_abuse"
port=${PORT:-18047}

scratch=$(mktemp -d /tmp/vodstream-abuse-XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [ "${KEEP:-0}" != 1 ]; then rm -rf "$scratch"; fi
}
trap cleanup EXIT
mkdir -p "$scratch/drives/L/Movie" "$scratch/tmp"
chmod 700 "$scratch/tmp"
head -c 1000 /dev/urandom > "$scratch/drives/L/Movie/m.avi"
truncate -s 1G "$scratch/drives/L/Movie/big.mkv"
sections=${SECTIONS:-"1 2 3 4 5 6 7"}
want() { [[ " $sections " == *" $1 "* ]]; }
cp "$bin" "$scratch/vodstream"
ulimit -n 20000 2>/dev/null || true  # vodstream raises its own limit to 16384 of it

start() {
  # The server at the descriptor limit it sets for itself, 16384; the clients above it.
  (ulimit -n 16384; VODSTREAM_PORT=$port TEMP="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" exec "$scratch/vodstream") &
  pid=$!
  for _ in $(seq 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/"; then return; fi
    sleep 0.1
  done
  echo "vodstream does not answer" >&2
  exit 1
}
# Ends the program with SIGTERM; prints the seconds it took (or "more than 30").
stop() {
  local t0 t1
  t0=$(date +%s%N)
  kill -TERM "$pid"
  for _ in $(seq 3000); do
    if ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.01
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "more than 30"
    kill -KILL "$pid"
  else
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", (b - a) / 1e9 }'
  fi
  wait "$pid" 2>/dev/null || true
  pid=""
}
tcp_pages() { awk '/^TCP:/ { for (i = 1; i <= NF; i++) if ($i == "mem") print $(i + 1) }' /proc/net/sockstat; }
status_of() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$pid/status"; }

echo "vodstream: $bin"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if want 1; then
start
peak_threads=0
( while kill -0 "$pid" 2>/dev/null; do status_of Threads; sleep 0.2; done ) > "$scratch/threads.txt" 2>/dev/null &
sampler=$!
echo "1. 1500 tricklers and 2000 dropped connections from 127.0.0.1; a good client at 127.0.0.2 for 40 s"
"$abuse" --port "$port" --trickle 1500 --churn 2000 --seconds 40 --interval-ms 5000
rss_peak_kb=$(status_of VmHWM)
kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
peak_threads=$(sort -n "$scratch/threads.txt" | tail -1)
echo "   peak resident memory: $((rss_peak_kb / 1024)) MiB, peak threads: $peak_threads"
fi

if want 2; then
[ -n "$pid" ] || start
echo "2. SIGTERM while 1500 tricklers are connected"
"$abuse" --port "$port" --trickle 1500 --seconds 12 --interval-ms 1000 >/dev/null &
tricklers=$!
sleep 6
echo "   ended after $(stop) s"
wait "$tricklers" 2>/dev/null || true
fi

if want 3; then
echo "3. 5000 refused 2 KB targets"
start
before=$(stat -c %s "$scratch/movie.log" 2>/dev/null || echo 0)
"$abuse" --port "$port" --refused 5000 | sed 's/^/   /'
after=$(stat -c %s "$scratch/movie.log" 2>/dev/null || echo 0)
awk -v a="$before" -v b="$after" 'BEGIN { printf "   movie.log grew by %.2f MB (%d bytes)\n", (b - a) / 1e6, b - a }'
stop >/dev/null
fi

# Prints the flood's figures: the good client's answers, peak memory, threads, descriptors.
flood() {  # extra options of the abuse program
  start
  echo "   descriptor limit: $(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")"
  local oom_before
  oom_before=$(dmesg 2>/dev/null | grep -c 'TCP: out of memory' || true)
  ( while kill -0 "$pid" 2>/dev/null; do
      echo "$(status_of Threads) $(ls "/proc/$pid/fd" 2>/dev/null | wc -l) $(tcp_pages)"; sleep 0.2
    done ) > "$scratch/flood.txt" 2>/dev/null &
  sampler=$!
  "$abuse" --port "$port" --trickle 64 --addresses 200 --seconds 40 --interval-ms 5000 --probe-ms 1000 "$@" | sed 's/^/   /'
  rss_peak_kb=$(status_of VmHWM)
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  echo "   peak resident memory: $((rss_peak_kb / 1024)) MiB, peak threads: $(cut -d' ' -f1 "$scratch/flood.txt" | sort -n | tail -1)," \
    "peak descriptors: $(cut -d' ' -f2 "$scratch/flood.txt" | sort -n | tail -1)"
  echo "   TCP memory of the whole machine at its peak: $(( $(cut -d' ' -f3 "$scratch/flood.txt" | sort -n | tail -1) * $(getconf PAGESIZE) >> 20 )) MiB" \
    "(tcp_mem: $(cat /proc/sys/net/ipv4/tcp_mem) pages); kernel \"TCP: out of memory\" lines meanwhile:" \
    "$(( $(dmesg 2>/dev/null | grep -c 'TCP: out of memory' || true) - oom_before ))"
  stop >/dev/null
}
if want 4; then
echo "4. 200 addresses x 64 tricklers; a good client at 127.0.0.2 every second for 40 s"
flood
fi
if want 5; then
echo "5. the same, every trickler opened again at once when the server closes it"
flood --reconnect 1
fi
if want 6; then
echo "6. 130 addresses x 64 readers that stop reading; a good client at 127.0.0.2 every second for 40 s"
flood --readers 1 --addresses 130
fi
if want 7; then
echo "7. the same, every reader opened again at once when the server closes it"
flood --readers 1 --addresses 130 --reconnect 1
fi
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
