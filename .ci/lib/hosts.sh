# Sourced by .ci/scale-out: two machines, host1 and host2, for GNU parallel's
# --sshlogin, reached through $scratch/ssh, which notes each command in
# $scratch/ssh.log. Needs $scratch, fail MESSAGE and at_exit (steps.sh); what
# it adds to the machine it takes away again at the exit.
#
#   hosts_through_sshd MAX_STARTUPS_LINE  as root: two users, h1 and h2, made for the run and
#                                         reached through a real sshd on 127.0.0.1, whose
#                                         configuration takes the line given
#   hosts_through_stand_in                otherwise: directories of this machine as the hosts'
#                                         homes, reached through a stand-in for ssh that runs
#                                         each command as sshd would for bash as the login shell
#   write_bashrc HOST LINE...             the host's ~/.bashrc: the lines, then Debian's usual one
#
# hosts holds the hosts' names, home_of[HOST] each one's home, user_of[HOST]
# its user (through sshd only).

hosts=(host1 host2)
declare -A home_of user_of

# sshd, its keys and the users that stand for the machines. Users made here
# carry $marker; other users of those names are left alone.
marker="annotate scale-out check"
start_sshd() {
    local max_startups_line=$1
    mkdir "$scratch/sshd"
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/sshd/host_key"
    ssh-keygen -q -t ed25519 -N '' -C '' -f "$scratch/user_key"
    echo "scale-out-sshd $(cut -d' ' -f1,2 "$scratch/sshd/host_key.pub")" >"$scratch/known_hosts"
    if [[ ! -d /run/sshd ]]; then  # its privilege separation directory
        mkdir -m 755 /run/sshd
        at_exit 'rmdir /run/sshd'
    fi
    local attempt port
    for attempt in {1..20}; do
        port=$((20000 + RANDOM % 40000))
        cat >"$scratch/sshd/config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $scratch/sshd/host_key
PidFile $scratch/sshd/pid
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
AuthorizedKeysFile .ssh/authorized_keys
PrintMotd no
$max_startups_line
EOF
        # sshd leaves in the background only once it listens; a port in use
        # makes it fail at once.
        if /usr/sbin/sshd -f "$scratch/sshd/config" -E "$scratch/sshd/log" {lock}<&-; then
            at_exit stop_sshd
            break
        fi
        grep -q "Cannot bind" "$scratch/sshd/log" || fail "sshd did not start: $(cat "$scratch/sshd/log")"
        ((attempt < 20)) || fail "sshd found no free port: $(tail -n 3 "$scratch/sshd/log")"
    done
    cat >"$scratch/ssh_config" <<EOF
Host host1
    User h1
Host host2
    User h2
Host *
    HostName 127.0.0.1
    Port $port
    HostKeyAlias scale-out-sshd
    UserKnownHostsFile $scratch/known_hosts
    StrictHostKeyChecking yes
    IdentityFile $scratch/user_key
    IdentitiesOnly yes
    BatchMode yes
EOF
    cat >"$scratch/ssh" <<EOF
#!/bin/sh
echo "\$*" >>$(printf %q "$scratch/ssh.log")
exec ssh -F $(printf %q "$scratch/ssh_config") "\$@"
EOF
    chmod +x "$scratch/ssh"
}

stop_sshd() {
    local pid tries
    pid=$(cat "$scratch/sshd/pid")
    kill "$pid"
    for tries in {1..50}; do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "$(basename "$0"): sshd ($pid) did not stop" >&2
    return 1
}

make_user() {
    local user=$1 host=$2 home
    if getent passwd "$user" >/dev/null; then
        [[ $(getent passwd "$user" | cut -d: -f5) == "$marker" ]] ||
            fail "a user $user exists and was not made by this check: it is left as it is; run where there is none"
        remove_user "$user"  # left by a run that could not clean up
    fi
    home=$(useradd -D | sed -n 's/^HOME=//p')/$user
    [[ ! -e $home ]] || fail "$home exists without a user $user: it is left as it is; run where there is none"
    # A password field of '*': no password, the key only (sshd without PAM
    # turns away an account locked with '!').
    useradd --create-home --shell /bin/bash --comment "$marker" --password '*' "$user"
    at_exit "remove_user $user"
    install -d -m 700 -o "$user" -g "$user" "$home/.ssh"
    install -m 600 -o "$user" -g "$user" "$scratch/user_key.pub" "$home/.ssh/authorized_keys"
    home_of[$host]=$home
    user_of[$host]=$user
}

remove_user() {
    local user=$1 pids tries
    # A halted run's remote jobs end as their connections close.
    for tries in {1..100}; do
        pids=$(pgrep -u "$user" || true)
        [[ -z $pids ]] && break
        sleep 0.1
    done
    if [[ -n $pids ]]; then
        echo "$(basename "$0"): ending what $user still runs: $(tr '\n' ' ' <<<"$pids")" >&2
        kill $pids 2>/dev/null || true
        sleep 0.5
    fi
    find /tmp /var/tmp -xdev -mindepth 1 -maxdepth 1 -user "$user" -exec rm -rf {} +
    local said
    said=$(userdel --remove "$user" 2>&1) || { echo "$said" >&2; return 1; }
    ! getent passwd "$user" >/dev/null && ! getent group "$user" >/dev/null
}

hosts_through_sshd() {
    # One run at a time on a machine: they share the users h1 and h2.
    exec {lock}</etc/ssh
    flock -w 900 "$lock" || fail "another run has held the users h1 and h2 for 15 minutes"
    start_sshd "$1"
    make_user h1 host1
    make_user h2 host2
}

hosts_through_stand_in() { start_stand_in; }

# The stand-in: options, the host name, and a command that it runs as sshd
# would for bash as the login shell, in hosts/HOST, that host's home, with a
# fresh environment and ~/.bashrc read first.
start_stand_in() {
    cat >"$scratch/ssh" <<'EOF'
#!/bin/sh
here=$(dirname "$0")
echo "$*" >>"$here/ssh.log"
while [ $# -gt 0 ]; do
    case $1 in
        -[bcDEeFIiJLlmOoPpQRSWw]) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host=$1
shift
[ "${1-}" = "--" ] && shift
home=$here/hosts/$host
cd "$home" || { echo "ssh: $host: no such host" >&2; exit 255; }
exec env -i HOME="$home" USER="$(id -un)" LOGNAME="$(id -un)" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin BASH_ENV="$home/.bashrc" /bin/bash -c "$*"
EOF
    chmod +x "$scratch/ssh"
    local host
    for host in "${hosts[@]}"; do
        home_of[$host]=$scratch/hosts/$host
        mkdir -p "${home_of[$host]}"
    done
}

# Writes a host's ~/.bashrc: the given lines first, then Debian's usual one,
# which returns at once when the shell is not interactive.
write_bashrc() {
    local host=$1 file=${home_of[$1]}/.bashrc
    shift
    { printf '%s\n' "$@"; cat /etc/skel/.bashrc 2>/dev/null || true; } >"$file"
    [[ -z ${user_of[$host]-} ]] || chown "${user_of[$host]}:" "$file"
}
