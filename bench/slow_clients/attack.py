#!/usr/bin/env python3
"""Holds BODIES slow-body and HEADERS slow-header connections open against
127.0.0.1:PORT while it measures GET /healthz on a connection of its own.

A slow-body connection posts the sign-in form with Content-Length: 1000000 and
sends one body byte per second; a slow-header connection sends one header byte
per second. Whatever the server closes is opened again, so the counts hold for
the whole measurement. Prints the open counts, the /healthz latencies and the
server's thread count (from /proc/PID/status) once, as key=value pairs.

usage: attack.py PORT SERVER_PID BODIES HEADERS SECONDS"""
import asyncio
import socket
import statistics
import sys
import threading
import time

port, pid, bodies, headers, seconds = (int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]),
                                       float(sys.argv[5]))
BODY_HEAD = (b"POST /admin/login HTTP/1.1\r\nHost: bench\r\n"
             b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 1000000\r\n\r\n")
HEADER_HEAD = b"GET /healthz HTTP/1.1\r\nHost: bench\r\n"
open_now = {"body": 0, "header": 0}
stop_at = None


async def trickle(kind, head, byte):
    """One connection slot: open, send the head, then one byte a second; reopen on close."""
    while time.monotonic() < stop_at:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
        except OSError:
            await asyncio.sleep(0.2)
            continue
        open_now[kind] += 1
        try:
            writer.write(head)
            await writer.drain()
            while time.monotonic() < stop_at:
                await asyncio.sleep(1)
                if reader.at_eof():
                    break
                writer.write(byte)
                await writer.drain()
        except OSError:
            pass
        finally:
            open_now[kind] -= 1
            writer.close()


def probe(results, ready, until):
    ready.wait()
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    request = b"GET /healthz HTTP/1.1\r\nHost: bench\r\n\r\n"
    while time.monotonic() < until():
        start = time.perf_counter()
        try:
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data or not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    raise OSError("closed")
                data += chunk
        except OSError:
            s.close()
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            continue
        results.append(time.perf_counter() - start)
        time.sleep(0.005)


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


async def main():
    global stop_at
    ramp = 15.0
    stop_at = time.monotonic() + ramp + seconds
    tasks = []
    for i in range(bodies):
        tasks.append(asyncio.create_task(trickle("body", BODY_HEAD, b"a")))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    for i in range(headers):
        tasks.append(asyncio.create_task(trickle("header", HEADER_HEAD, b"X")))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    # Measure once every slot is open (or the ramp time is over).
    deadline = time.monotonic() + ramp
    while time.monotonic() < deadline and (open_now["body"] < bodies or open_now["header"] < headers):
        await asyncio.sleep(0.2)
    results = []
    ready = threading.Event()
    measure_until = time.monotonic() + seconds
    t = threading.Thread(target=probe, args=(results, ready, lambda: measure_until), daemon=True)
    t.start()
    ready.set()
    await asyncio.sleep(seconds / 2)
    threads = threads_of(pid)
    opened = dict(open_now)
    await asyncio.sleep(seconds / 2)
    t.join(timeout=15)
    stop_at = time.monotonic()
    for task in tasks:
        task.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)
    if not results:
        print(f"slow_body={opened['body']} slow_header={opened['header']} threads={threads} healthz=none")
        return
    results.sort()
    p99 = results[min(len(results) - 1, int(len(results) * 0.99))]
    print(f"slow_body={opened['body']} slow_header={opened['header']} threads={threads} "
          f"healthz_n={len(results)} p50_ms={statistics.median(results) * 1000:.2f} "
          f"p99_ms={p99 * 1000:.2f} max_ms={results[-1] * 1000:.2f}")


asyncio.run(main())
