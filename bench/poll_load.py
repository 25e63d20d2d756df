#!/usr/bin/env python3
"""Poll load on the demo catalog server: N simulated clients each poll the sync path every
5 s for a fixed time, as the program does (gzip accepted, the bearer token, and with
--validators the ETag of the body they hold as If-None-Match). Prints what the server spent
(CPU seconds from /proc, per second of the run) and what crossed the wire (bytes received by
the clients per second and per poll, status counts). Figures only, never pass/fail.

    bench/poll_load.py [--clients 200] [--seconds 60] [--devices 10000] [--bin build/bin]

Runs both modes (without validators, then with) against one demo server on 127.0.0.1 that it
starts and stops itself; bounded by --seconds per mode and by the clients' count.
"""
import argparse
import asyncio
import os
import random
import subprocess
import sys
import tempfile
import time

TOKEN = "bench-token"
PATH = "/api/v1/sync/devices"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line (11 and 12 after the name).
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


async def poll_once(port, etag):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    head = (f"GET {PATH} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Authorization: Bearer {TOKEN}\r\nAccept: application/json\r\n"
            "Accept-Encoding: gzip, deflate\r\nX-Orvan-Agent: orvanlink-desktop/1.0\r\n")
    if etag:
        head += f"If-None-Match: {etag}\r\n"
    writer.write((head + "Connection: close\r\n\r\n").encode())
    await writer.drain()
    data = await reader.read()  # the server closes after the answer
    writer.close()
    status = int(data.split(b" ", 2)[1])
    new_etag = None
    for line in data.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"etag":
            new_etag = value.strip().decode()
    return status, len(data) + len(head), new_etag


async def client(port, deadline, use_validators, stats):
    await asyncio.sleep(random.uniform(0, 5))  # clients start spread over one period
    etag = None
    while time.monotonic() < deadline:
        started = time.monotonic()
        try:
            status, wire, new_etag = await poll_once(port, etag if use_validators else None)
            stats["bytes"] += wire
            stats[status] = stats.get(status, 0) + 1
            stats[f"bytes_{status}"] = stats.get(f"bytes_{status}", 0) + wire
            if status == 200 and new_etag:
                etag = new_etag
        except (OSError, ValueError, IndexError):
            stats["errors"] += 1
        await asyncio.sleep(max(0.0, 5.0 - (time.monotonic() - started)))


async def run_mode(port, pid, clients, seconds, use_validators):
    stats = {"bytes": 0, "errors": 0}
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    deadline = t0 + seconds
    await asyncio.gather(*(client(port, deadline, use_validators, stats) for _ in range(clients)))
    elapsed = time.monotonic() - t0
    cpu = cpu_seconds(pid) - cpu0
    polls = sum(v for k, v in stats.items() if isinstance(k, int))
    return {"elapsed": elapsed, "cpu": cpu, "polls": polls, **stats}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--clients", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--devices", type=int, default=10000)
    ap.add_argument("--bin", default="build/bin")
    a = ap.parse_args()
    if not 1 <= a.clients <= 1000 or not 1 <= a.seconds <= 600:
        sys.exit("--clients 1..1000, --seconds 1..600")

    with tempfile.TemporaryDirectory(prefix="orvanlink-poll-load-") as tmp:
        catalog = os.path.join(tmp, "catalog.json")
        with open(catalog, "wb") as f:
            subprocess.run([os.path.join(a.bin, "orvanlink-gen-catalog"), str(a.devices), "7"],
                           stdout=f, check=True)
        server = subprocess.Popen(
            [os.path.join(a.bin, "orvanlink-demo-server"), "--listen", "127.0.0.1:0", "--catalog",
             catalog, "--token", TOKEN], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            line = server.stdout.readline().strip()
            if not line.startswith("listening on http://127.0.0.1:"):
                sys.exit(f"demo server did not start: {line!r}")
            port = int(line.rsplit(":", 1)[1])
            print(f"{a.clients} clients, one poll each per 5 s, {a.seconds:.0f} s per mode, "
                  f"{a.devices} devices ({os.path.getsize(catalog) / 1e6:.1f} MB catalog file)",
                  flush=True)
            for use in (False, True):
                r = asyncio.run(run_mode(port, server.pid, a.clients, a.seconds, use))
                codes = ", ".join(f"{k}: {v}" for k, v in sorted(i for i in r.items() if isinstance(i[0], int)))
                print(f"{'with validators   ' if use else 'without validators'}: "
                      f"server CPU {r['cpu'] / r['elapsed'] * 100:6.2f} % of one core, "
                      f"{r['bytes'] / r['elapsed'] / 1e6:8.3f} MB/s on the wire, "
                      f"{r['bytes'] / max(1, r['polls']):9.0f} B per poll "
                      f"({r['polls']} polls; {codes}; errors {r['errors']})")
                if r.get(304):
                    print(f"  an unchanged poll answered 304: {r['bytes_304'] / r[304]:.0f} B "
                          "on the wire (request and answer)")
        finally:
            server.terminate()
            server.wait(timeout=10)


if __name__ == "__main__":
    main()
