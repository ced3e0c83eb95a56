#!/usr/bin/env bash
# A slow drive beside a fast one: vodstream and nginx (aio threads, sendfile_max_chunk 2m)
# one after the other, over loopback.
#   bench/vodstream/slowdrive.sh [build dir]      (default: build; about 2 minutes; root)
# Drive S is an ext4 loop disk (direct I/O) whose reads a blkio throttle holds at
# RATE bytes/s (default 2 MB/s), as a USB or a tired spinning disk; drive L is a
# page-cached folder. For each server, for SECONDS (default 30): one client reads a film
# of S as fast as it can, PLAYERS players (default 50) read a movie of L at 2 MB/s,
# and a good client asks a small movie of L every half second. Prints the good client's
# time to first byte (median and slowest), the players' 10 s windows under 1.9 MB/s,
# and what the fast reader got. VODSTREAM_OLD=binary adds a run of another vodstream.
# Needs root, the cgroup v1 blkio controller, losetup and mkfs.ext4; says so and ends
# when one is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
rate=${RATE:-2097152}
seconds=${SECONDS_PER_SERVER:-30}
players=${PLAYERS:-50}
blkio=/sys/fs/cgroup/blkio
if [ "$(id -u)" != 0 ]; then echo "needs root (a loop disk and a blkio throttle)"; exit 0; fi
if [ ! -w "$blkio/cgroup.procs" ]; then echo "no cgroup v1 blkio controller at $blkio"; exit 0; fi
for t in losetup mkfs.ext4 curl nginx; do
  if ! command -v $t >/dev/null; then echo "$t is missing"; exit 0; fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S . -B "$build" -G Ninja >/dev/null; fi
cmake --build "$build" --target vodstream vodstream_players -j 3 >/dev/null
players_bin="$build/bench/vodstream_players"

scratch=$(mktemp -d /tmp/vodstream-slowdrive-XXXXXX)
chmod 755 "$scratch"
group="$blkio/vodstream-slowdrive-$$"
loop=""
server=""
cleanup() {
  if [ -n "$server" ]; then kill $server 2>/dev/null || true; wait 2>/dev/null || true; fi
  if [ -d "$group" ]; then
    while read -r p; do echo "$p" > "$blkio/cgroup.procs" 2>/dev/null || true; done < "$group/cgroup.procs"
    rmdir "$group" 2>/dev/null || true
  fi
  umount "$scratch/drives/S" 2>/dev/null || true
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/drives/L/Movie" "$scratch/drives/S" "$scratch/tmp" "$scratch/nginx"
chmod 700 "$scratch/tmp"
truncate -s 320M "$scratch/slow.img"
loop=$(losetup --direct-io=on -f --show "$scratch/slow.img")
mkfs.ext4 -q "$loop"
mount "$loop" "$scratch/drives/S"
mkdir -p "$scratch/drives/S/Movie"
head -c $((256 << 20)) /dev/urandom > "$scratch/drives/S/Movie/film.mkv"
sync
head -c 1000000 /dev/urandom > "$scratch/drives/L/Movie/m.avi"
truncate -s 1G "$scratch/drives/L/Movie/big.mkv"
cat "$scratch/drives/L/Movie/m.avi" "$scratch/drives/L/Movie/big.mkv" > /dev/null
mkdir "$group"
echo "$(lsblk -dno MAJ:MIN "$loop" | tr -d ' ') $rate" > "$group/blkio.throttle.read_bps_device"
drop_film() { python3 -c "import os,sys; f=os.open(sys.argv[1],os.O_RDONLY); os.posix_fadvise(f,0,0,os.POSIX_FADV_DONTNEED)" "$1"; }

source "$(dirname "$0")/nginx_conf.sh"
write_nginx_conf "$scratch" 18062 2 "aio threads; sendfile_max_chunk 2m;" "location /S/ { alias $scratch/drives/S/; }"
cp "$build/run/vodstream" "$scratch/vodstream"
if [ -n "${VODSTREAM_OLD:-}" ]; then cp "$VODSTREAM_OLD" "$scratch/vodstream.old"; fi

# One server: its processes in the throttled group, the three kinds of client at once.
trial() {  # name port film-target movie-target big-target
  local name=$1 port=$2 film=$3 movie=$4 big=$5
  drop_film "$scratch/drives/S/Movie/film.mkv"
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port$movie" && break; sleep 0.1; done
  for p in $server $(pgrep -P "${server%% *}" || true); do echo "$p" > "$group/cgroup.procs"; done
  curl -s -o /dev/null -w '%{size_download}' --max-time "$seconds" "http://127.0.0.1:$port$film" > "$scratch/fast.txt" &
  local fast=$!
  sleep 0.5
  "$players_bin" --port "$port" --target "$big" --file-size $((1 << 30)) --players "$players" --rate-mbps 2 \
    --seek-s 10 --seconds "$((seconds - 1))" --threads 4 > "$scratch/players.txt" &
  local pl=$!
  : > "$scratch/good.txt"
  local end=$((SECONDS + seconds - 2))
  while [ $SECONDS -lt $end ]; do
    # Not answered within the run: counted as 999 s.
    t=$(curl -s -o /dev/null -w '%{time_starttransfer}' --max-time "$seconds" "http://127.0.0.1:$port$movie") || t=999
    echo "$t" >> "$scratch/good.txt"
    sleep 0.5
  done
  wait $pl || true
  wait $fast || true
  local good
  good=$(sort -g "$scratch/good.txt" | awk '{ v[NR] = $1 * 1000 } END { printf "%d asks, median %.1f ms, slowest %.1f ms", NR, v[int((NR + 1) / 2)], v[NR] }')
  printf "%-14s good client: %s; players: %s; fast reader of S: %s MB\n" "$name" "$good" \
    "$(sed 's/.*windows=\([0-9]*\) windows_under_rate=\([0-9]*\).*/\2 of \1 windows under rate/' "$scratch/players.txt")" \
    "$(awk '{ printf "%.1f", $1 / 1e6 }' "$scratch/fast.txt")"
}

vs() {  # binary port
  (cd "$scratch" && VODSTREAM_PEER_LIMIT=0 VODSTREAM_PORT=$2 TEMP="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/tmp" exec "$1") &
  server=$!
  trial "$(basename "$1")" "$2" "/?progid=S:/Movie/film.mkv" "/?progid=L:/Movie/m.avi" "/?progid=L:/Movie/big.mkv"
  kill $server; wait $server 2>/dev/null || true; server=""
}
echo "drive S: $loop at $((rate / 1000)) kB/s; $players players at 2 MB/s on drive L; ${seconds} s per server"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${VODSTREAM_OLD:-}" ]; then vs "$scratch/vodstream.old" 18060; fi
vs "$scratch/vodstream" 18061
nginx -p "$scratch/nginx" -c "$scratch/nginx/nginx.conf" -e "$scratch/nginx/error.log" 2>/dev/null &
server=$!
sleep 0.5
server="$server $(pgrep -P $server | tr '\n' ' ')"
trial nginx 18062 /S/Movie/film.mkv /Movie/m.avi /Movie/big.mkv
kill ${server%% *}; wait 2>/dev/null || true; server=""
