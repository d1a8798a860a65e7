"""Independent check of event texts with Python's strict json reader.

Each input line is: kind TAB hex(raw) TAB hex(event).
  event: the event must be strict UTF-8 and strict JSON, an object whose first
         members are "NC" and "ID" (quoted decimals) and whose last member, if
         any besides them, is "Data".
  text:  as event, and "Data" must be the raw text as a JSON string: bytes
         that are not UTF-8 replaced by U+FFFD, carriage returns dropped.
A raw field of "-" stands for no text.
Prints every failure; exits 1 when there is one.
"""
import json
import re
import sys

DECIMAL = re.compile(r"-?[0-9]+\Z")


def no_constants(name):
    raise ValueError("non-standard constant " + name)


def check(kind, raw, event):
    text = event.decode("utf-8")  # strict: raises on anything not UTF-8
    members = json.loads(text, object_pairs_hook=lambda pairs: pairs,
                         parse_constant=no_constants)
    if not isinstance(members, list) or len(members) < 2:
        raise ValueError("not an object with NC and ID")
    names = [name for name, _ in members]
    if names[:2] != ["NC", "ID"]:
        raise ValueError("first members are %r" % names[:2])
    for name, value in members[:2]:
        if not isinstance(value, str) or not DECIMAL.match(value):
            raise ValueError("%s is not a quoted decimal" % name)
    if len(names) > 2 and names[-1] != "Data":
        raise ValueError("last member is %r" % names[-1])
    if kind == "text":
        data = dict(members)["Data"]
        expected = raw.decode("utf-8", errors="replace").replace("\r", "")
        if data != expected:
            raise ValueError("Data %r, expected %r" % (data, expected))


def main(path):
    failures = 0
    count = 0
    with open(path, "r", encoding="ascii") as lines:
        for number, line in enumerate(lines, 1):
            kind, raw_hex, event_hex = line.rstrip("\n").split("\t")
            count += 1
            try:
                raw = b"" if raw_hex == "-" else bytes.fromhex(raw_hex)
                check(kind, raw, bytes.fromhex(event_hex))
            except Exception as error:  # report every case, not just the first
                failures += 1
                print("line %d: %s: %r" % (number, error, bytes.fromhex(event_hex)[:200]))
    print("%d events checked, %d failed" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
