#!/bin/sh
# Seeds for the network fuzz target: the server's ARP reply, its echo reply
# and a TFTP file of two blocks (then one with an error packet, one with an
# echo request to the loader and a fragment).
set -e
python3 - "$1" <<'PY'
import os, struct, sys

ME_MAC, SRV_MAC = bytes([2, 0x51, 0, 0, 0, 1]), bytes([0x52, 0x55, 10, 0, 2, 2])
ME, SRV = bytes([10, 0, 2, 15]), bytes([10, 0, 2, 2])
PATTERN = b"abcdefghijklmnopqrstuvwabcdefghi"

def csum(b):
    if len(b) % 2:
        b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return (~s) & 0xFFFF

def eth(t, payload):
    return ME_MAC + SRV_MAC + struct.pack("!H", t) + payload

def ip(proto, payload, frag=0):
    h = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(payload), 1, frag, 64, proto, 0, SRV, ME)
    h = h[:10] + struct.pack("!H", csum(h)) + h[12:]
    return eth(0x0800, h + payload)

def udp(sport, dport, data):
    u = struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
    c = csum(SRV + ME + struct.pack("!BBH", 0, 17, len(u)) + u) or 0xFFFF
    return ip(17, u[:6] + struct.pack("!H", c) + u[8:])

def icmp(t, ident, seq, data):
    m = struct.pack("!BBHHH", t, 0, 0, ident, seq) + data
    return ip(1, m[:2] + struct.pack("!H", csum(m)) + m[4:])

arp = eth(0x0806, struct.pack("!HHBBH6s4s6s4s", 1, 0x0800, 6, 4, 2, SRV_MAC, SRV, ME_MAC, ME))
echo = icmp(0, 512, 1, PATTERN)
data1 = udp(33000, 1024, struct.pack("!HH", 3, 1) + bytes(512))
data2 = udp(33000, 1024, struct.pack("!HH", 3, 2) + b"end")
err = udp(33000, 1024, struct.pack("!HH", 5, 1) + b"File not found\0")
req = icmp(8, 7, 1, b"ping")
frag = ip(17, bytes(20), frag=0x2000)

def seed(room, *frames):
    return struct.pack("<H", room) + b"".join(struct.pack("<H", len(f)) + f for f in frames)

out = sys.argv[1]
for name, data in {
    "file": seed(4096, arp, echo, arp, data1, data2),
    "small": seed(100, arp, echo, arp, data1, data2),
    "error": seed(4096, arp, echo, arp, err),
    "other": seed(4096, req, frag, arp, echo, arp, data1, data1, data2),
}.items():
    open(os.path.join(out, name), "wb").write(data)
PY
