#!/usr/bin/python3
"""An independent mDNS peer for the nearby tests: python3-zeroconf advertises one service of
the application's type with the TXT record given as JSON on the command line, and prints one
JSON line for every service of that type that it resolves (name, TXT items in record order,
IPv4 addresses). It runs until its standard input ends, then withdraws its service."""
import json
import socket
import sys
import threading

from zeroconf import ServiceBrowser, ServiceInfo, Zeroconf

TYPE = "_thevexil._tcp.local."


def txt_items(raw):
    items, i = [], 0
    while i < len(raw):
        n = raw[i]
        item = raw[i + 1:i + 1 + n]
        i += 1 + n
        key, eq, value = item.partition(b"=")
        items.append([key.decode("utf-8", "replace"),
                      value.decode("utf-8", "replace") if eq else None])
    return items


class Listener:
    def __init__(self, zc):
        self.zc = zc
        self.lock = threading.Lock()

    def report(self, name):
        # As long as the test waits for the line: a busy machine answers late, not never.
        info = self.zc.get_service_info(TYPE, name, timeout=90000)
        if info is None:
            return
        line = {"name": name, "txt": txt_items(info.text or b""),
                "addresses": [socket.inet_ntoa(a) for a in info.addresses],
                "server": info.server, "port": info.port}
        with self.lock:
            print(json.dumps(line), flush=True)

    def add_service(self, zc, type_, name):
        threading.Thread(target=self.report, args=(name,), daemon=True).start()

    def update_service(self, zc, type_, name):
        self.add_service(zc, type_, name)

    def remove_service(self, zc, type_, name):
        with self.lock:
            print(json.dumps({"removed": name}), flush=True)


def main():
    instance, address, properties = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    zc = Zeroconf(interfaces=[address])
    info = ServiceInfo(TYPE, instance + "." + TYPE, port=9, properties=properties,
                       server="zeroconf-peer.local.", addresses=[socket.inet_aton(address)])
    zc.register_service(info)
    browser = ServiceBrowser(zc, TYPE, Listener(zc))
    print(json.dumps({"ready": True}), flush=True)
    sys.stdin.read()
    browser.cancel()
    zc.unregister_service(info)
    zc.close()


if __name__ == "__main__":
    main()
