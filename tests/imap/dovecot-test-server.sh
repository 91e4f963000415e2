#!/usr/bin/env bash
# Runs a private Dovecot IMAP server for the tests: on 127.0.0.1, on a free port, with its own configuration,
# a static test password and a Maildir it owns, all inside one directory. Nothing outside that directory changes.
#
#   dovecot-test-server.sh start DIR [--without CAPABILITY]...   prints the port; DIR/port holds it too
#   dovecot-test-server.sh stop DIR                              stops the server (politely, then for good)
#   dovecot-test-server.sh kill DIR                              kills every process of the server at once,
#                                                                as a crash or a dropped network would
#   dovecot-test-server.sh maildir DIR                           prints the Maildir the server serves
#
# The user is "velmora", the password "velmora-test-password". Run as root, Dovecot's own service users
# (from the dovecot-core package) run its processes and the mail belongs to "nobody"; run as any other user,
# everything runs as that user. --without leaves a capability out of what the server announces after login
# (for example UIDPLUS or MOVE), to stand for servers that lack it.
set -euo pipefail

readonly USER_NAME=velmora
readonly PASSWORD=velmora-test-password
# What Dovecot 2.3 announces after login, less nothing; --without takes entries out.
readonly CAPABILITIES="IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY THREAD=REFERENCES
THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS
LIST-EXTENDED I18NLEVEL=1 CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS BINARY MOVE
SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE LITERAL+ NOTIFY SPECIAL-USE"

die() {
    echo "dovecot-test-server: $*" >&2
    exit 1
}

find_dovecot() {
    local candidate
    for candidate in "$(command -v dovecot 2>/dev/null || true)" /usr/sbin/dovecot /usr/local/sbin/dovecot; do
        if [ -n "$candidate" ] && [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    die "dovecot was not found; install Debian's dovecot-imapd (scripts/install-deps.sh does)"
}

free_port() {
    python3 -c 'import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()'
}

port_open() {
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

write_config() {
    local dir=$1 port=$2 capabilities=$3
    local internal_user login_user group mail_uid mail_gid
    if [ "$(id -u)" -eq 0 ]; then
        internal_user=dovecot
        login_user=dovenull
        group=dovecot
        mail_uid=$(id -u nobody)
        mail_gid=$(id -g nobody)
    else
        internal_user=$(id -un)
        login_user=$internal_user
        group=$(id -gn)
        mail_uid=$(id -u)
        mail_gid=$(id -g)
    fi
    echo "$USER_NAME:{PLAIN}$PASSWORD:$mail_uid:$mail_gid::$dir/home::" >"$dir/passwd"
    cat >"$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/state
log_path = $dir/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
default_internal_user = $internal_user
default_internal_group = $group
default_login_user = $login_user
first_valid_uid = 1
mail_location = maildir:$dir/home/Maildir
mail_privileged_group =
imap_capability = $capabilities
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = passwd-file
  args = username_format=%u $dir/passwd
}
namespace inbox {
  inbox = yes
  mailbox Trash {
    special_use = \\Trash
    auto = create
  }
}
service imap-login {
  chroot =
  inet_listener imap {
    address = 127.0.0.1
    port = $port
  }
  inet_listener imaps {
    port = 0
  }
}
service auth {
  unix_listener auth-userdb {
    mode = 0666
  }
}
service anvil {
  chroot =
}
service stats {
  unix_listener stats-writer {
    mode = 0666
  }
}
CONF
    mkdir -p "$dir/run" "$dir/state" "$dir/home/Maildir/cur" "$dir/home/Maildir/new" "$dir/home/Maildir/tmp"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R "$mail_uid:$mail_gid" "$dir/home"
        chmod 755 "$dir"
    fi
}

start() {
    local dir=$1
    shift
    local excluded=()
    while [ $# -gt 0 ]; do
        case $1 in
        --without)
            [ $# -ge 2 ] || die "--without needs a capability"
            excluded+=("$2")
            shift 2
            ;;
        *) die "unknown option $1" ;;
        esac
    done
    local capabilities="" cap skip
    for cap in $CAPABILITIES; do
        skip=0
        for e in "${excluded[@]+"${excluded[@]}"}"; do
            [ "$cap" = "$e" ] && skip=1
        done
        [ $skip -eq 1 ] || capabilities="$capabilities $cap"
    done
    local dovecot
    dovecot=$(find_dovecot)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    local attempt port
    for attempt in 1 2 3 4 5; do
        port=$(free_port)
        write_config "$dir" "$port" "${capabilities# }"
        # Its own session and process group, so that kill reaches every process of this server and no other.
        setsid "$dovecot" -F -c "$dir/dovecot.conf" </dev/null >>"$dir/dovecot.out" 2>&1 &
        echo $! >"$dir/server.pid"
        local tries
        for tries in $(seq 1 200); do
            if port_open "$port"; then
                echo "$port" >"$dir/port"
                echo "$port"
                return 0
            fi
            if ! kill -0 "$(cat "$dir/server.pid")" 2>/dev/null; then
                break
            fi
            sleep 0.05
        done
        stop_server "$dir" KILL
        echo "dovecot-test-server: attempt $attempt on port $port failed" >&2
    done
    cat "$dir/dovecot.out" "$dir/dovecot.log" >&2 2>/dev/null || true
    die "Dovecot did not start; see $dir/dovecot.log"
}

stop_server() {
    local dir=$1 signal=$2
    [ -f "$dir/server.pid" ] || return 0
    local pid
    pid=$(cat "$dir/server.pid")
    rm -f "$dir/server.pid"
    # The server is the leader of its own process group: the group holds exactly its processes.
    kill -"$signal" -- "-$pid" 2>/dev/null || true
    local tries
    for tries in $(seq 1 200); do
        kill -0 -- "-$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
}

[ $# -ge 2 ] || die "usage: $0 start|stop|kill|maildir DIR [--without CAPABILITY]..."
command=$1
dir=$2
shift 2
case $command in
start) start "$dir" "$@" ;;
stop) stop_server "$dir" TERM ;;
kill) stop_server "$dir" KILL ;;
maildir) echo "$(cd "$dir" && pwd)/home/Maildir" ;;
*) die "unknown command $command" ;;
esac
