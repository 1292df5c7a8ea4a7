#!/usr/bin/env python3
"""A DNS responder for one test, on one loopback address.

  dns_responder.py ADDRESS SECONDS LOG NAME=IPV4...

Answers UDP queries on ADDRESS port 53: an A query for a NAME with its
IPV4, any other query for a NAME with no record (NOERROR), anything else
with NXDOMAIN. Each query's name and type go to LOG, one a line, so that
the test can tell that the program asked. Stops after SECONDS; loopback
addresses only.
"""

import ipaddress
import socket
import struct
import sys
import time


def question(packet):
    """(name, type, end of the question) of the packet's first question."""
    labels, at = [], 12
    while True:
        length = packet[at]
        at += 1
        if length == 0:
            break
        labels.append(packet[at:at + length].decode("ascii", "replace"))
        at += length
    qtype, = struct.unpack("!H", packet[at:at + 2])
    return ".".join(labels).lower(), qtype, at + 4


def answer(packet, records):
    ident, flags = struct.unpack("!HH", packet[:4])
    name, qtype, end = question(packet)
    known = name in records
    rcode = 0 if known else 3
    # A response, the query's opcode and recursion-desired bit, recursion available.
    reply_flags = 0x8000 | (flags & 0x7900) | 0x0080 | rcode
    answers = b""
    count = 0
    if known and qtype == 1:
        answers = struct.pack("!HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(records[name])
        count = 1
    head = struct.pack("!HHHHHH", ident, reply_flags, 1, count, 0, 0)
    return head + packet[12:end] + answers, name, qtype


def main():
    address, seconds, log = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    if not ipaddress.ip_address(address).is_loopback:
        sys.exit("dns_responder.py: loopback addresses only")
    records = {}
    for pair in sys.argv[4:]:
        name, ip = pair.split("=", 1)
        records[name.lower().rstrip(".")] = ip
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 53))
    deadline = time.monotonic() + seconds
    with open(log, "w", encoding="ascii") as out:
        out.write("ready\n")
        out.flush()
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            sock.settimeout(left)
            try:
                packet, peer = sock.recvfrom(512)
            except socket.timeout:
                break
            try:
                reply, name, qtype = answer(packet, records)
            except (IndexError, struct.error):
                continue
            out.write(f"{name} {qtype}\n")
            out.flush()
            sock.sendto(reply, peer)


if __name__ == "__main__":
    main()
