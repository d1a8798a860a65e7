#!/usr/bin/env python3
"""Runs a built engine program once as the page would: a few command lines on standard
input, the expected events on standard output.

    python3 scripts/smoke.py PROGRAM [EMULATOR ...]

Only loopback is used: the connect goes to a loopback port that is bound but not
listening, so it is refused at once.
"""
import json
import socket
import subprocess
import sys
import threading


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command = sys.argv[2:] + [sys.argv[1]]

    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    port = closed.getsockname()[1]

    lines = [
        "start:0:{}",
        "createChat:0:Class 5",
        "createSurvey:0:{}",
        "connectClient:127.0.0.1:%d" % port,
    ]
    # Chat 3 and survey 4 are the token categories reserved after "Session" and "Node".
    expected = [
        {"NC": "20", "ID": "196608"},
        {"NC": "40", "ID": "262144"},
        {"NC": "1", "ID": "65536", "Data": '{"ipAddress":"127.0.0.1"}'},
        {"NC": "3", "ID": "65536"},
    ]

    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    proc.stdin.write("".join(l + "\n" for l in lines))
    proc.stdin.flush()
    got = []
    # readline blocks while the program keeps running: past the deadline the program is
    # killed, which ends its output.
    killer = threading.Timer(60, proc.kill)
    killer.start()
    try:
        while len(got) < len(expected):
            line = proc.stdout.readline()
            if not line:
                break
            got.append(json.loads(line))
    finally:
        killer.cancel()
    proc.stdin.close()
    proc.wait(timeout=60)
    closed.close()

    ok = len(got) == len(expected) and proc.returncode == 0
    for want, have in zip(expected, got):
        if any(have.get(k) != v for k, v in want.items()):
            ok = False
    if not ok:
        print("smoke: %s gave %r (exit %s), expected %r" % (sys.argv[1], got, proc.returncode, expected),
              file=sys.stderr)
        return 1
    print("smoke: %s answered as expected" % sys.argv[1], file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
