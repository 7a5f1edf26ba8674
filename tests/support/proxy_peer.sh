#!/usr/bin/env bash
# Real HTTP proxies for the tunnel's tests, on 127.0.0.1 and a free port, each bounded in time.
#   proxy_peer.sh start KIND STATE_DIR   starts one; STATE_DIR/port holds its port when it listens
#   proxy_peer.sh stop STATE_DIR         stops the one started there (by its pid), removes its files
# KIND: tinyproxy-open (no credentials), tinyproxy-basic, squid-both (NTLM and Basic offered at
# once; squid's fake NTLM helper accepts any user but sends a malformed challenge), squid-samba
# (the same with Samba's ntlm_auth checking NTLM against the one local account), squid-digest.
# Credentials: zvuser / zv-secret, NTLM domain ZVDOMAIN.
#   ZV_PROXY_LIFETIME  seconds before the proxy ends by itself (default 300)
set -euo pipefail

USER_NAME=zvuser
PASSWORD=zv-secret
DOMAIN=ZVDOMAIN
LIFETIME=${ZV_PROXY_LIFETIME:-300}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

write_config() { # kind work port
    local kind=$1 work=$2 port=$3
    case $kind in
    tinyproxy-open | tinyproxy-basic)
        cat >"$work/proxy.conf" <<EOF
Port $port
Listen 127.0.0.1
Timeout 30
MaxClients 20
LogLevel Info
LogFile "$work/proxy.log"
PidFile "$work/proxy.pid"
EOF
        [ "$kind" = tinyproxy-open ] || echo "BasicAuth $USER_NAME $PASSWORD" >>"$work/proxy.conf"
        ;;
    squid-both | squid-samba | squid-digest)
        cat >"$work/proxy.conf" <<EOF
http_port 127.0.0.1:$port
pid_filename $work/proxy.pid
cache_log $work/cache.log
access_log $work/access.log
cache deny all
cache_mem 8 MB
shutdown_lifetime 1 seconds
pinger_enable off
netdb_filename none
coredump_dir $work
cache_effective_user proxy
EOF
        if [ "$kind" != squid-digest ]; then
            local helper=/usr/lib/squid/ntlm_fake_auth
            [ "$kind" = squid-both ] ||
                helper="/usr/bin/ntlm_auth --helper-protocol=squid-2.5-ntlmssp --username=$USER_NAME --password=$PASSWORD --domain=$DOMAIN"
            printf '%s:%s\n' "$USER_NAME" "$(openssl passwd -apr1 "$PASSWORD")" >"$work/passwd"
            cat >>"$work/proxy.conf" <<EOF
auth_param ntlm program $helper
auth_param ntlm children 2
auth_param basic program /usr/lib/squid/basic_ncsa_auth $work/passwd
auth_param basic children 2
auth_param basic realm zentrova
EOF
        else
            printf '%s:%s\n' "$USER_NAME" "$PASSWORD" >"$work/passwd"
            cat >>"$work/proxy.conf" <<EOF
auth_param digest program /usr/lib/squid/digest_file_auth $work/passwd
auth_param digest children 2
auth_param digest realm zentrova
EOF
        fi
        chmod 644 "$work/passwd"
        cat >>"$work/proxy.conf" <<EOF
acl authed proxy_auth REQUIRED
acl CONNECT method CONNECT
http_access allow CONNECT authed
http_access deny all
EOF
        ;;
    *)
        echo "proxy_peer: unknown kind $kind" >&2
        return 2
        ;;
    esac
}

start() { # kind state
    local kind=$1 state=$2
    mkdir -p "$state"
    rm -f "$state/port"
    # squid drops to its own user: the work folder must be open to it
    local work
    work=$(mktemp -d /tmp/zv-proxy-XXXXXX)
    chmod 777 "$work"
    echo "$work" >"$state/work"
    local attempt port pid
    for attempt in 1 2 3 4 5 6 7 8; do
        port=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
        port_free "$port" || continue
        write_config "$kind" "$work" "$port"
        case $kind in
        tinyproxy-*) timeout -k 5 "$LIFETIME" tinyproxy -d -c "$work/proxy.conf" </dev/null >"$work/out.txt" 2>&1 & ;;
        squid-*) (cd "$work" && exec timeout -k 5 "$LIFETIME" squid -N -f "$work/proxy.conf") </dev/null >"$work/out.txt" 2>&1 & ;;
        esac
        pid=$!
        echo "$pid" >"$state/pid"
        # a proxy that lives is waited for: squid takes seconds to listen on a loaded machine
        local until=$((SECONDS + 40))
        while [ "$SECONDS" -lt "$until" ]; do
            if ! kill -0 "$pid" 2>/dev/null; then break; fi
            if listening "$port"; then
                echo "$port" >"$state/port"
                echo "$port"
                return 0
            fi
            sleep 0.05
        done
        stop_pid "$pid"
    done
    echo "proxy_peer: $kind did not start; its output:" >&2
    cat "$work"/out.txt "$work"/*.log >&2 2>/dev/null || true
    return 1
}

stop_pid() {
    local pid=$1
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null || true
}

stop() { # state
    local state=$1
    [ -f "$state/pid" ] && stop_pid "$(cat "$state/pid")"
    if [ -f "$state/work" ]; then
        local work
        work=$(cat "$state/work")
        case $work in /tmp/zv-proxy-*) rm -rf "$work" ;; esac
    fi
    rm -f "$state/pid" "$state/port" "$state/work"
}

case ${1:-} in
start) start "$2" "$3" ;;
stop) stop "$2" ;;
*)
    echo "usage: $0 start KIND STATE_DIR | stop STATE_DIR" >&2
    exit 2
    ;;
esac
