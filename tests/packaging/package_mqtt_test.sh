# The installed velodrv-mqtt: its user, its configuration's rights, its unit as systemd reads
# it, and the service run as its unit runs it against a mosquitto of the test's own. Sourced by
# tests/packaging/package_test.sh (fail, step, work and mqtt_deb come from there).

# systemd-analyze (a machine without systemd as PID 1 may have no systemd package), and what
# applies the unit's restrictions where systemd cannot: libseccomp's Python binding.
. "$(dirname "$0")/../../scripts/deps.sh"
PINDECK_PACKAGES="" pindeck_install_deps systemd python3-seccomp mosquitto mosquitto-clients

# Private from the moment dpkg unpacks it, before the postinst gives it the service's group.
unpacked=$(dpkg-deb -c "$mqtt_deb" | awk '$6 == "./etc/velodrv-mqtt/velodrv-mqtt.toml" { print $1, $2 }')
[ "$unpacked" = "-rw-r----- root/root" ] ||
  fail "the package unpacks the bridge's configuration as '$unpacked', not -rw-r----- root/root"
getent passwd velodrv-mqtt >/dev/null || fail "the velodrv-mqtt system user was not made"
[ "$(stat -c '%a %U %G' /etc/velodrv-mqtt/velodrv-mqtt.toml)" = "640 root velodrv-mqtt" ] ||
  fail "the bridge's configuration is $(stat -c '%a %U %G' /etc/velodrv-mqtt/velodrv-mqtt.toml), not 640 root velodrv-mqtt"
/usr/bin/velodrv-mqtt --check --config /etc/velodrv-mqtt/velodrv-mqtt.toml >/dev/null ||
  fail "the installed example configuration does not pass its own check"
unit=/lib/systemd/system/velodrv-mqtt.service
systemd-analyze verify "$unit" 2>"$work/verify.log" ||
  { grep -v "man velodrv-mqtt" "$work/verify.log" | grep -q . && { cat "$work/verify.log"; fail "systemd does not accept the unit"; }; }
systemd-analyze security --offline=yes "$unit" >"$work/security.log" 2>&1 || true
exposure=$(sed -n 's/.*Overall exposure level for velodrv-mqtt.service: \([0-9.]*\).*/\1/p' "$work/security.log")
[ -n "$exposure" ] || { cat "$work/security.log"; fail "systemd-analyze security gave the unit no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' ||
  { grep -v '✓' "$work/security.log"; fail "systemd-analyze security scores the unit $exposure, above 2.0"; }

mqtt_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$mqtt_port" >"$work/mosquitto.conf"
chmod 0644 "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
mosquitto_pid=$!
for _ in $(seq 200); do mosquitto_pub -p "$mqtt_port" -t probe -n 2>/dev/null && break; sleep 0.05; done
# Beside the installed configuration, where the unit's sandbox lets the service read it (its
# /tmp is its own); taken away before the package is purged.
test_config=/etc/velodrv-mqtt/package-test.toml
sed -e "s/^host = .*/host = \"127.0.0.1\"\nport = $mqtt_port/" -e 's/^# node = .*/node = "pkgtest"/' \
  /etc/velodrv-mqtt/velodrv-mqtt.toml >"$test_config"
chgrp velodrv-mqtt "$test_config" && chmod 0640 "$test_config"
mosquitto_sub -p "$mqtt_port" -t velodrv/pkgtest/status -v >"$work/status.log" 2>&1 &
sub_pid=$!
if [ -d /run/systemd/system ]; then
  mkdir -p /run/systemd/system/velodrv-mqtt.service.d
  printf '[Service]\nExecStart=\nExecStart=/usr/bin/velodrv-mqtt --config %s\n' "$test_config" \
    >/run/systemd/system/velodrv-mqtt.service.d/test.conf
  systemctl daemon-reload
  systemctl restart velodrv-mqtt.service || { journalctl -u velodrv-mqtt --no-pager | tail -20; fail "the unit did not start"; }
  bridge_pid=$(systemctl show -P MainPID velodrv-mqtt.service)
  stop_bridge() { systemctl stop velodrv-mqtt.service; rm -rf /run/systemd/system/velodrv-mqtt.service.d; systemctl daemon-reload; }
else
  echo "[package_test] no systemd on this machine (PID 1 is $(ps -p 1 -o comm=)): the unit's command is run with its restrictions applied by as_unit.py (those it cannot apply are named)"
  cat >"$work/as_unit.py" <<'PY'
# A unit's command run with the unit's restrictions where no systemd is there to apply them:
#   as_unit.py UNIT [config=FILE]   execs its ExecStart (--config FILE instead of the unit's)
#   as_unit.py listen PATH          a notify socket at PATH, printing each datagram on a line
# As root, in the order systemd sets up a system service: umask, runtime folder, a mount
# namespace (the system read-only, private /tmp, no home folders, /proc as ProtectProc= and
# ProcSubset= mount it, /sys read-only, no kernel log nor modules), UTS and IPC namespaces, the
# groups, a user namespace as PrivateUsers= maps it, no capability, the user, no new privileges,
# then the seccomp filters of SystemCallFilter= and the settings made of seccomp. A setting it
# cannot apply (the device filter needs a control group of the manager's) is named on stderr; a
# setting or value it does not know stops it, so that it never runs a unit laxer than written.
import ctypes
import errno
import grp
import os
import pwd
import shlex
import socket
import subprocess
import sys

import seccomp

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNS, CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWUSER = 0x20000, 0x4000000, 0x8000000, 0x10000000
NAMESPACES = 0x7E020080  # every CLONE_NEW* flag
PR_SET_NO_NEW_PRIVS, PR_CAPBSET_DROP = 38, 24
PROT_WRITE, PROT_EXEC, SHM_EXEC = 0x2, 0x4, 0o100000
S_ISUID, S_ISGID, O_CREAT = 0o4000, 0o2000, 0o100
AF_MAX = 46
BY_THE_MANAGER = {"Type", "NotifyAccess", "WatchdogSec", "Restart", "RestartSec", "RemoveIPC",
                  "DevicePolicy", "DeviceAllow"}
APPLIED = {"ExecStart", "User", "Group", "UMask", "Environment", "RuntimeDirectory", "CapabilityBoundingSet",
           "AmbientCapabilities", "NoNewPrivileges", "ProtectSystem", "ProtectHome", "PrivateTmp", "PrivateMounts",
           "PrivateIPC", "PrivateUsers", "ProtectClock", "ProtectKernelTunables", "ProtectKernelModules",
           "ProtectKernelLogs", "ProtectControlGroups", "ProtectHostname", "ProtectProc", "ProcSubset",
           "RestrictAddressFamilies", "RestrictNamespaces", "RestrictRealtime", "RestrictSUIDSGID",
           "LockPersonality", "MemoryDenyWriteExecute", "SystemCallArchitectures", "SystemCallFilter",
           "SystemCallErrorNumber"}
#: The values taken as they are; any other is refused.
VALUES = {"ProtectSystem": {"strict"}, "ProtectHome": {"yes"}, "ProtectProc": {"invisible", "noaccess", "default"},
          "ProcSubset": {"pid", "all"}, "SystemCallArchitectures": {"native"}, "CapabilityBoundingSet": {""},
          "AmbientCapabilities": {""}, "RestrictNamespaces": {"yes", "no"}}


def service(path):
    """The [Service] settings of a unit: each key's values in order."""
    settings, section = {}, ""
    for raw in open(path):
        line = raw.strip()
        if line.startswith("["):
            section = line
        elif line and line[0] not in "#;" and section == "[Service]":
            key, _, value = line.partition("=")
            settings.setdefault(key.strip(), []).append(value.strip())
    for key, values in settings.items():
        if key in BY_THE_MANAGER:
            print(f"as_unit: {key}= is not reproduced: it is the service manager's", file=sys.stderr)
        elif key not in APPLIED:
            sys.exit(f"as_unit: {key}= is not reproduced here: teach it before the unit uses it")
        elif key in VALUES and values[-1] not in VALUES[key]:
            sys.exit(f"as_unit: {key}={values[-1]} is not reproduced here")
    return settings


def value(settings, key, default=""):
    return settings.get(key, [default])[-1]


def on(settings, key):
    return value(settings, key) in ("yes", "true", "on", "1")


def check(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), f"{what}: {os.strerror(ctypes.get_errno())}")


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def read_only(point, options):
    """One mount made read-only, keeping its other per-mount flags."""
    kept = [o for o in options.split(",") if o in ("nosuid", "nodev", "noexec", "noatime", "nodiratime", "relatime")]
    mount("-o", ",".join(["remount", "bind", "ro"] + kept), point)


def mount_namespace(settings, writable):
    check(libc.unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    mount("--make-rprivate", "/")
    for path in writable:
        mount("--bind", path, path)
    if on(settings, "PrivateTmp"):
        for path in ("/tmp", "/var/tmp"):
            mount("-t", "tmpfs", "-o", "mode=1777,nosuid,nodev", "tmpfs", path)
        writable += ["/tmp", "/var/tmp"]
    hidden = ["/home", "/root", "/run/user"] if on(settings, "ProtectHome") else []
    proc = ["nosuid", "nodev", "noexec", "hidepid=" + value(settings, "ProtectProc", "default").replace("default", "off")]
    if value(settings, "ProcSubset") == "pid":
        proc.append("subset=pid")
    mount("-t", "proc", "-o", ",".join(proc), "proc", "/proc")
    if on(settings, "ProtectKernelLogs"):
        hidden += ["/dev/kmsg", "/proc/kmsg"]
    if on(settings, "ProtectKernelModules"):
        hidden += ["/lib/modules", "/usr/lib/modules"]
    for path in hidden:
        if os.path.isdir(path):
            mount("-t", "tmpfs", "-o", "ro,mode=0", "tmpfs", path)
        elif os.path.exists(path):
            # A node no one may open, in the namespace's own /tmp, which goes with it.
            nothing = "/tmp/.inaccessible"
            if not os.path.exists(nothing):
                os.close(os.open(nothing, os.O_CREAT | os.O_WRONLY, 0))
            mount("--bind", nothing, path)
    for line in open("/proc/self/mountinfo"):
        fields = line.split()
        point, options = fields[4].replace("\\040", " "), fields[5]
        if any(point == w or point.startswith(w + "/") for w in writable) or point.startswith(("/proc", "/dev")):
            continue
        if point.startswith("/sys"):
            if on(settings, "ProtectKernelTunables") or (on(settings, "ProtectControlGroups") and
                                                         point.startswith("/sys/fs/cgroup")):
                read_only(point, options)
        elif value(settings, "ProtectSystem") == "strict":
            read_only(point, options)


def private_users(uid, gid):
    """A user namespace that maps root and the service's user and group to themselves and every
    other id to nobody, its maps written from outside by a child, as systemd writes them."""
    go_r, go_w = os.pipe()
    said_r, said_w = os.pipe()
    child = os.fork()
    if child == 0:
        os.read(go_r, 1)
        parent = os.getppid()
        try:
            for name, text in (("setgroups", "deny\n"), ("gid_map", f"0 0 1\n{gid} {gid} 1\n"),
                               ("uid_map", f"0 0 1\n{uid} {uid} 1\n")):
                with open(f"/proc/{parent}/{name}", "w") as f:
                    f.write(text)
        except OSError as error:
            os.write(said_w, str(error).encode())
            os._exit(1)
        os._exit(0)
    check(libc.unshare(CLONE_NEWUSER), "unshare(CLONE_NEWUSER)")
    os.write(go_w, b"x")
    os.close(said_w)
    said = os.read(said_r, 4096).decode()
    if os.waitpid(child, 0)[1] != 0:
        sys.exit(f"as_unit: the user namespace's maps were not written: {said}")


def filter_sets():
    """systemd's named sets of system calls (@system-service...), as systemd-analyze lists them."""
    listed = subprocess.run(["systemd-analyze", "syscall-filter"], check=True, capture_output=True, text=True)
    sets, name = {}, ""
    for line in listed.stdout.splitlines():
        if line.strip() and not line.strip().startswith("#"):
            if line.startswith(" "):
                sets[name].append(line.strip())
            else:
                name = line.strip()
                sets[name] = []
    return sets


def calls(names, sets):
    found = set()
    for name in names:
        found |= calls(sets.get(name, []), sets) if name.startswith("@") else {name}
    return found


def rule(f, action, call, *args):
    """A rule for a call this libseccomp knows here; one it does not know is no call here."""
    try:
        if seccomp.resolve_syscall(seccomp.Arch.NATIVE, call) < 0:
            return
    except (ValueError, RuntimeError):
        return
    f.add_rule(action, call, *args)


def denying(rules):
    """A filter that allows all but ``rules``: (action, call, args...)."""
    f = seccomp.SyscallFilter(seccomp.ALLOW)
    for action, call, *args in rules:
        rule(f, action, call, *args)
    return f


def seccomp_filters(settings):
    """The filters as systemd loads them: the settings' own first, the list of calls allowed last
    (it does not allow loading another)."""
    sets = filter_sets()
    eperm, filters = seccomp.ERRNO(errno.EPERM), []
    masked = lambda arg, bits: seccomp.Arg(arg, seccomp.MASKED_EQ, bits, bits)
    gone = set()
    if on(settings, "ProtectClock"):
        gone |= calls(["@clock"], sets)
    if on(settings, "ProtectKernelModules"):
        gone |= calls(["@module"], sets)
    if on(settings, "ProtectKernelLogs"):
        gone.add("syslog")
    if on(settings, "ProtectHostname"):
        gone |= {"sethostname", "setdomainname"}
    if gone:
        filters.append(denying([(eperm, call) for call in sorted(gone)]))
    if on(settings, "MemoryDenyWriteExecute"):
        filters.append(denying([(eperm, "mmap", masked(2, PROT_WRITE | PROT_EXEC)),
                                (eperm, "mprotect", masked(2, PROT_EXEC)),
                                (eperm, "pkey_mprotect", masked(2, PROT_EXEC)),
                                (eperm, "shmat", masked(2, SHM_EXEC))]))
    families = {getattr(socket, name) for name in value(settings, "RestrictAddressFamilies").split()}
    if families:
        refused = seccomp.ERRNO(errno.EAFNOSUPPORT)
        filters.append(denying([(refused, "socket", seccomp.Arg(0, seccomp.EQ, n))
                                for n in range(AF_MAX) if n not in families] +
                               [(refused, "socket", seccomp.Arg(0, seccomp.GE, AF_MAX))]))
    if on(settings, "RestrictNamespaces"):
        bits = [1 << b for b in range(32) if NAMESPACES & (1 << b)]
        filters.append(denying([(eperm, call, masked(arg, bit)) for call, arg in
                                (("unshare", 0), ("clone", 0), ("setns", 1)) for bit in bits] +
                               [(seccomp.ERRNO(errno.ENOSYS), "clone3")]))
    if on(settings, "RestrictRealtime"):
        filters.append(denying([(eperm, "sched_setscheduler", seccomp.Arg(1, seccomp.EQ, p)) for p in (1, 2, 6)]))
    if on(settings, "LockPersonality"):
        filters.append(denying([(eperm, "personality", seccomp.Arg(0, seccomp.NE, 0))]))
    if on(settings, "RestrictSUIDSGID"):
        filters.append(denying([r for bit in (S_ISUID, S_ISGID) for r in (
            (eperm, "chmod", masked(1, bit)), (eperm, "fchmod", masked(1, bit)), (eperm, "fchmodat", masked(2, bit)),
            (eperm, "creat", masked(1, bit)), (eperm, "open", masked(1, O_CREAT), masked(2, bit)),
            (eperm, "openat", masked(2, O_CREAT), masked(3, bit)))]))
    allowed, denied = set(), set()
    for text in settings.get("SystemCallFilter", []):
        if text.startswith("~"):
            denied |= calls(text[1:].split(), sets)
        else:
            allowed |= calls(text.split(), sets)
    number = value(settings, "SystemCallErrorNumber")
    refusal = seccomp.ERRNO(getattr(errno, number)) if number else seccomp.KILL_PROCESS
    if allowed:
        f = seccomp.SyscallFilter(refusal)
        for call in sorted((allowed | calls(["@default"], sets)) - denied):
            rule(f, seccomp.ALLOW, call)
        filters.append(f)
    elif denied:
        filters.append(denying([(refusal, call) for call in sorted(denied)]))
    for f in filters:
        f.load()


def environment(settings, user):
    """The service's environment as the manager makes it, not the caller's."""
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
           "USER": user.pw_name, "LOGNAME": user.pw_name, "HOME": user.pw_dir, "SHELL": user.pw_shell}
    for text in settings.get("Environment", []):
        env.update(pair.split("=", 1) for pair in shlex.split(text))
    if "NOTIFY_SOCKET" in os.environ:
        env["NOTIFY_SOCKET"] = os.environ["NOTIFY_SOCKET"]
        if "WatchdogSec" in settings:
            env["WATCHDOG_USEC"] = str(int(float(value(settings, "WatchdogSec")) * 1_000_000))
            env["WATCHDOG_PID"] = str(os.getpid())
    return env


def listen(path):
    if os.path.exists(path):
        os.unlink(path)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    # Anyone may write to it from the moment it is there, as to systemd's own.
    os.umask(0)
    s.bind(path)
    while True:
        print(s.recv(4096).decode(errors="replace").replace("\n", " "), flush=True)


def main(args):
    if args[:1] == ["listen"]:
        return listen(args[1])
    settings = service(args[0])
    given = dict(a.split("=", 1) for a in args[1:])
    argv = shlex.split(value(settings, "ExecStart"))
    if "config" in given:
        argv[argv.index("--config") + 1] = given["config"]
    user = pwd.getpwnam(value(settings, "User"))
    gid = grp.getgrnam(value(settings, "Group")).gr_gid if "Group" in settings else user.pw_gid
    env = environment(settings, user)
    with open("/proc/sys/kernel/cap_last_cap") as f:
        capabilities = int(f.read()) + 1
    os.umask(int(value(settings, "UMask", "0022"), 8))
    runtime = ["/run/" + name for name in " ".join(settings.get("RuntimeDirectory", [])).split()]
    for path in runtime:
        os.makedirs(path, mode=0o755, exist_ok=True)
        os.chown(path, user.pw_uid, gid)
        os.chmod(path, 0o755)
    env["RUNTIME_DIRECTORY"] = ":".join(runtime)
    mount_namespace(settings, list(runtime))
    if on(settings, "ProtectHostname"):
        check(libc.unshare(CLONE_NEWUTS), "unshare(CLONE_NEWUTS)")
    if on(settings, "PrivateIPC"):
        check(libc.unshare(CLONE_NEWIPC), "unshare(CLONE_NEWIPC)")
    os.setgroups(os.getgrouplist(user.pw_name, gid))
    os.setresgid(gid, gid, gid)
    if on(settings, "PrivateUsers"):
        private_users(user.pw_uid, gid)
    for capability in range(capabilities):
        check(libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0), f"dropping capability {capability}")
    os.setresuid(user.pw_uid, user.pw_uid, user.pw_uid)
    # Seccomp filters need no new privileges too, as systemd gives them.
    if on(settings, "NoNewPrivileges") or "SystemCallFilter" in settings:
        check(libc.prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), "no new privileges")
    os.chdir("/")
    seccomp_filters(settings)
    os.execve(argv[0], argv, env)


main(sys.argv[1:])
PY
  # systemd's end of Type=notify and of the watchdog.
  notify=/run/velodrv-mqtt-package-test.notify
  /usr/bin/python3 "$work/as_unit.py" listen "$notify" >"$work/notify.log" 2>&1 &
  notify_pid=$!
  for _ in $(seq 200); do [ -S "$notify" ] && break; sleep 0.05; done
  [ -S "$notify" ] || fail "the test's notify socket was not made: $(cat "$work/notify.log")"
  # It execs the command itself, so that the signal reaches the service.
  NOTIFY_SOCKET=$notify /usr/bin/python3 "$work/as_unit.py" "$unit" config="$test_config" >"$work/bridge.log" 2>&1 &
  bridge_pid=$!
  stop_bridge() {
    kill -TERM "$bridge_pid"
    wait "$bridge_pid" || fail "the bridge's clean stop exited $?: $(cat "$work/bridge.log")"
    kill "$notify_pid"; wait "$notify_pid" 2>/dev/null || true
    # What systemd takes away when the service stops.
    rm -rf "$notify" /run/velodrv-mqtt
  }
fi
for _ in $(seq 400); do grep -q 'velodrv/pkgtest/status online' "$work/status.log" && break; sleep 0.05; done
grep -q 'velodrv/pkgtest/status online' "$work/status.log" ||
  fail "the installed bridge did not come online: $(cat "$work/bridge.log" 2>/dev/null)"
[ "$(mosquitto_sub -p "$mqtt_port" -t velodrv/pkgtest/0/info -C 1 -W 10)" != "" ] || fail "the installed bridge published no card"
# The service's process as the kernel has it: the restrictions were applied, not only written.
said=$(grep -E '^(Uid|Gid|NoNewPrivs|CapBnd|CapEff|Seccomp):' "/proc/$bridge_pid/status" | tr -s '\t' ' ')
uid=$(id -u velodrv-mqtt) gid=$(id -g velodrv-mqtt)
for want in "Uid: $uid $uid $uid $uid" "Gid: $gid $gid $gid $gid" "NoNewPrivs: 1" "CapBnd: 0000000000000000" \
            "CapEff: 0000000000000000" "Seccomp: 2"; do
  grep -qx "$want" <<<"$said" || fail "the running bridge is not '$want': $said"
done
for ns in mnt user uts ipc; do
  [ "$(readlink "/proc/$bridge_pid/ns/$ns")" != "$(readlink /proc/self/ns/$ns)" ] || fail "the running bridge shares the $ns namespace"
done
if [ -n "${notify_pid:-}" ]; then
  for message in READY=1 WATCHDOG=1; do
    for _ in $(seq 300); do grep -q "$message" "$work/notify.log" && break; sleep 0.05; done
    grep -q "$message" "$work/notify.log" || fail "the bridge did not tell systemd $message: $(cat "$work/notify.log")"
  done
fi
stop_bridge
for _ in $(seq 200); do grep -q 'velodrv/pkgtest/status offline' "$work/status.log" && break; sleep 0.05; done
grep -q 'velodrv/pkgtest/status offline' "$work/status.log" || fail "the installed bridge did not say offline when stopped"
rm -f "$test_config"
kill "$sub_pid" "$mosquitto_pid" 2>/dev/null || true
wait "$sub_pid" "$mosquitto_pid" 2>/dev/null || true
