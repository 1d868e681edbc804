#!/usr/bin/python3
"""Nearby discovery against avahi-daemon, measured in one run between two network namespaces
that the script makes itself and joins by a virtual cable (made-up private addresses, removed
at the end); no multicast leaves them.

Discovery time: from the start on host A (our nearby_start through vexil-invoke; the peer's
avahi-publish against an avahi-daemon already running on A) to the service being listed on host
B (our nearby_list, polled every 10 ms, with our discovery running on B; the peer's avahi-browse
-r against avahi-daemon on B). Rounds alternate which side goes first; each ends when B has seen
the service withdrawn. Printed: the median of the per-round ratios ours/peer with its spread, the
absolute figures beside them, and the load average.

Idle cost: CPU time used over a minute by an advertised, browsing vexil-invoke, beside the
avahi-daemon that advertises the peer's service in the same namespace.

Needs root, iproute2, avahi-daemon and avahi-utils. The last two are not among the project's
packages: installing avahi-daemon may start it in the machine's own network, where no mDNS of
the project may run; install them where that is harmless, and stop the daemon it starts.
    bench/nearby_bench.py [BUILD_DIR]    (default build/release; configured Release if missing)
    VEXIL_NEARBY_ROUNDS=10 VEXIL_NEARBY_IDLE_SECONDS=60
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release"))
INVOKE = os.path.join(BUILD, "src/app/vexil-invoke")
ROUNDS = int(os.environ.get("VEXIL_NEARBY_ROUNDS", "10"))
IDLE_SECONDS = int(os.environ.get("VEXIL_NEARBY_IDLE_SECONDS", "60"))
TYPE = "_thevexil._tcp"
TAG = str(os.getpid())
NS = {"a": "vexil-nbench-" + TAG + "-a", "b": "vexil-nbench-" + TAG + "-b"}
LINK = {"a": "vxbench0", "b": "vxbench1"}
ADDRESS = {"a": "10.232.0.1/24", "b": "10.232.0.2/24"}
CLK_TCK = os.sysconf("SC_CLK_TCK")


def ip(*args):
    subprocess.run(["ip", *args], check=True)


def make_network():
    ip("netns", "add", NS["a"])
    ip("netns", "add", NS["b"])
    ip("link", "add", LINK["a"], "netns", NS["a"], "type", "veth", "peer", "name", LINK["b"],
       "netns", NS["b"])
    for h in "ab":
        ip("-n", NS[h], "addr", "add", ADDRESS[h], "dev", LINK[h])
        ip("-n", NS[h], "link", "set", "lo", "up")
        ip("-n", NS[h], "link", "set", LINK[h], "multicast", "on", "up")


def remove_network():
    for h in "ab":
        subprocess.run(["ip", "netns", "del", NS[h]], stderr=subprocess.DEVNULL)


def ensure_build():
    if os.access(INVOKE, os.X_OK):
        return
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DVEXIL_BUILD_TESTS=OFF", "-DVEXIL_BUILD_BENCH=ON"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "--target", "vexil-invoke"], check=True,
                   stdout=subprocess.DEVNULL)


class Invoke:
    """vexil-invoke in one namespace, one call at a time."""

    def __init__(self, host, home):
        env = {"LC_ALL": "C", "PATH": "/usr/bin:/bin", "HOME": home,
               "XDG_DATA_HOME": home + "/data", "XDG_CONFIG_HOME": home + "/config",
               "XDG_CACHE_HOME": home + "/cache"}
        self.proc = subprocess.Popen(["ip", "netns", "exec", NS[host], INVOKE], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.calls = 0

    def call(self, cmd, args=None):
        self.calls += 1
        self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args or {}, "id": self.calls}) + "\n")
        self.proc.stdin.flush()
        for line in self.proc.stdout:
            answer = json.loads(line)
            if answer.get("id") == self.calls:
                if "err" in answer:
                    raise RuntimeError(cmd + ": " + answer["err"])
                return answer["ok"]
        raise RuntimeError(cmd + ": vexil-invoke ended")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


class AvahiHost:
    """avahi-daemon with a system bus of its own, in a private mount namespace inside one
    network namespace; commands run there through nsenter."""

    def __init__(self, host, work):
        conf = os.path.join(work, "avahi-" + host + ".conf")
        with open(conf, "w") as f:
            f.write("[server]\nhost-name=bench-%s\nuse-ipv4=yes\nuse-ipv6=yes\n"
                    "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n" % host)
        script = ("set -e; mount -t tmpfs tmpfs /run; mkdir -p /run/dbus /run/avahi-daemon; "
                  "dbus-daemon --system --fork; "
                  "avahi-daemon -f %s --no-drop-root --no-chroot --no-rlimits -D; "
                  "echo up; exec sleep infinity" % conf)
        self.keeper = subprocess.Popen(
            ["ip", "netns", "exec", NS[host], "unshare", "-m", "--propagation", "private",
             "sh", "-c", script], stdout=subprocess.PIPE, text=True)
        if self.keeper.stdout.readline().strip() != "up":
            raise RuntimeError("avahi-daemon did not start in " + NS[host])
        # avahi-daemon answers on the bus only once it has its name registered.
        for _ in range(100):
            if self.run(["avahi-daemon", "-c"]).returncode == 0:
                break
            time.sleep(0.05)

    def argv(self, command):
        return ["nsenter", "-t", str(self.keeper.pid), "-m", "-n", *command]

    def run(self, command):
        return subprocess.run(self.argv(command), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)

    def daemon_pid(self):
        return int(self.run(["cat", "/run/avahi-daemon/pid"]).stdout.strip())

    def close(self):
        self.run(["sh", "-c", "avahi-daemon -k; kill $(cat /run/dbus/pid)"])
        self.keeper.kill()
        self.keeper.wait()


class Browser:
    """avahi-browse -r on host B; remembers when each service was last resolved or removed."""

    def __init__(self, avahi):
        self.proc = subprocess.Popen(avahi.argv(["avahi-browse", "-r", "-p", "-k", TYPE]),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            fields = line.rstrip("\n").split(";")
            if len(fields) > 3 and fields[0] in "=-":
                with self.cond:
                    self.events.append((time.monotonic(), fields[0], fields[3]))
                    self.cond.notify_all()

    def wait(self, kind, name, after, limit=20):
        with self.cond:
            ok = self.cond.wait_for(lambda: any(t >= after and k == kind and n == name
                                                for t, k, n in self.events), timeout=limit)
            if not ok:
                raise RuntimeError("avahi-browse did not see %s %s" % (kind, name))
            return min(t for t, k, n in self.events if t >= after and k == kind and n == name)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def wait_listed(b, name, alive, limit=20):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        for peer in b.call("nearby_list"):
            if peer["name"] == name and peer["alive"] == alive:
                return time.monotonic()
        time.sleep(0.01)
    raise RuntimeError("nearby_list did not show %s alive=%s" % (name, alive))


def round_ours(a, b):
    t0 = time.monotonic()
    assert a.call("nearby_start", {"name": "Ours", "home": "benchA1", "key": "kA"}) is True
    t1 = wait_listed(b, "Ours", True)
    a.call("nearby_stop")
    wait_listed(b, "Ours", False)
    return t1 - t0


def round_peer(avahi_a, browser):
    t0 = time.monotonic()
    publish = subprocess.Popen(avahi_a.argv(
        ["avahi-publish", "-s", "Peer", TYPE, "9", "app=thevexil", "v=1", "n=Peer", "h=benchA2",
         "k=kP"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = browser.wait("=", "Peer", t0)
    t2 = time.monotonic()
    publish.terminate()
    publish.wait()
    browser.wait("-", "Peer", t2)
    return t1 - t0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def spread(values):
    q = statistics.quantiles(values, n=4) if len(values) > 1 else [values[0]] * 3
    return "%.2f..%.2f" % (q[0], q[2])


def main():
    if os.geteuid() != 0:
        sys.exit("nearby_bench: needs root (network namespaces)")
    ensure_build()
    work = tempfile.mkdtemp(prefix="vexil-nearby-bench-")
    make_network()
    closers = []
    try:
        avahi_a, avahi_b = AvahiHost("a", work), AvahiHost("b", work)
        closers += [avahi_a.close, avahi_b.close]
        browser = Browser(avahi_b)
        closers.append(browser.close)
        a, b = Invoke("a", work + "/a"), Invoke("b", work + "/b")
        closers += [a.close, b.close]
        assert b.call("nearby_start", {"name": "Watcher", "home": "benchB1", "key": "kB"}) is True
        time.sleep(1)

        ours, peer = [], []
        for i in range(ROUNDS):
            if i % 2 == 0:
                ours.append(round_ours(a, b))
                peer.append(round_peer(avahi_a, browser))
            else:
                peer.append(round_peer(avahi_a, browser))
                ours.append(round_ours(a, b))
        ratios = [o / p for o, p in zip(ours, peer)]
        load = os.getloadavg()
        print("nearby discovery, start on A to listed on B, %d rounds, load average %.2f %.2f %.2f"
              % (ROUNDS, *load))
        print("  ratio ours/peer: median %.2f (quartiles %s)" % (statistics.median(ratios),
                                                                spread(ratios)))
        print("  ours  nearby_start -> nearby_list: median %.0f ms (min %.0f, max %.0f)"
              % (statistics.median(ours) * 1000, min(ours) * 1000, max(ours) * 1000))
        print("  peer  avahi-publish -> avahi-browse -r: median %.0f ms (min %.0f, max %.0f)"
              % (statistics.median(peer) * 1000, min(peer) * 1000, max(peer) * 1000))

        assert a.call("nearby_start", {"name": "Ours", "home": "benchA1", "key": "kA"}) is True
        publish = subprocess.Popen(avahi_a.argv(
            ["avahi-publish", "-s", "Peer", TYPE, "9", "app=thevexil", "n=Peer"]),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        closers.append(lambda: (publish.terminate(), publish.wait()))
        time.sleep(2)
        ours_pid, avahi_pid = a.proc.pid, avahi_a.daemon_pid()
        ours0, avahi0, t0 = cpu_seconds(ours_pid), cpu_seconds(avahi_pid), time.monotonic()
        time.sleep(IDLE_SECONDS)
        elapsed = time.monotonic() - t0
        ours_cpu = cpu_seconds(ours_pid) - ours0
        avahi_cpu = cpu_seconds(avahi_pid) - avahi0
        print("idle advertised instance over %.0f s, load average %.2f %.2f %.2f"
              % (elapsed, *os.getloadavg()))
        print("  ours  vexil-invoke (discovery running): %.0f ms CPU, %.3f %%"
              % (ours_cpu * 1000, 100 * ours_cpu / elapsed))
        print("  peer  avahi-daemon (one service): %.0f ms CPU, %.3f %%"
              % (avahi_cpu * 1000, 100 * avahi_cpu / elapsed))
    finally:
        for close in reversed(closers):
            try:
                close()
            except Exception as e:  # a failed close must not keep the namespaces alive
                print("nearby_bench: clean-up: %s" % e, file=sys.stderr)
        remove_network()


if __name__ == "__main__":
    main()
