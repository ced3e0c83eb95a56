# Sourced by the vodstream benchmarks: writes nginx.conf for the peer server.
#   write_nginx_conf SCRATCH PORT WORKERS [HTTP LINES] [SERVER LINES]
# nginx serves SCRATCH/drives/L on 127.0.0.1:PORT (sendfile on, keep-alive off,
# backlog 4096), with WORKERS worker processes, its files under SCRATCH/nginx; the
# optional lines go into its http and server blocks.
write_nginx_conf() {
  local scratch=$1 port=$2 workers=$3 http_lines=${4:-} server_lines=${5:-} user_line=""
  if [ "$(id -u)" = 0 ]; then user_line="user root;"; fi
  mkdir -p "$scratch/nginx"
  cat > "$scratch/nginx/nginx.conf" <<CONF
$user_line
worker_processes $workers;
worker_rlimit_nofile 65536;
daemon off;
pid $scratch/nginx/nginx.pid;
error_log $scratch/nginx/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  client_body_temp_path $scratch/nginx/body;
  proxy_temp_path $scratch/nginx/proxy;
  fastcgi_temp_path $scratch/nginx/fastcgi;
  uwsgi_temp_path $scratch/nginx/uwsgi;
  scgi_temp_path $scratch/nginx/scgi;
  $http_lines
  server {
    listen 127.0.0.1:$port backlog=4096;
    root $scratch/drives/L;
    $server_lines
  }
}
CONF
}
