#!/usr/bin/env python3
"""Accepts an HTTP request on 127.0.0.1:PORT, reads BYTES body bytes or more
and throws them away, answers 204 and exits: the fastest a client can post, as a
reference for the server. Gives up after 300 seconds.

usage: sink.py PORT BYTES"""
import socket
import sys

port, want = int(sys.argv[1]), int(sys.argv[2])
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", port))
listener.listen(1)
listener.settimeout(300)
buffer = bytearray(1 << 20)
# Connections that send nothing are readiness probes.
while True:
    conn, _ = listener.accept()
    conn.settimeout(300)
    got = 0
    while got < want:
        n = conn.recv_into(buffer)
        if not n:
            break
        got += n
    if got == 0:
        conn.close()
        continue
    conn.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n")
    conn.close()
    break
