"""Independent check of event texts with Python's strict json reader.

Each input line is: kind TAB hex(raw) TAB hex(event).
  event: the event must be strict UTF-8 and strict JSON, an object whose first
         members are "NC" and "ID" (quoted decimals) and whose last member, if
         any besides them, is "Data".
  text:  as event, and "Data" must be the raw text as a JSON string: bytes
         that are not UTF-8 replaced by U+FFFD, carriage returns dropped.
  received: as event, written without white space outside strings and with no
         member name twice anywhere; when the raw text (a student's JSON) is a
         strict JSON object or array nested at most 256 deep, whose numbers are
         finite and whose strings are UTF-8, "Data" must hold the same value
         (integers beyond 64 bits read as fractions, the last of repeated names
         kept); otherwise "Data" must be the raw text as a JSON string, as for
         text.
A raw field of "-" stands for no text.
Prints every failure; exits 1 when there is one.
"""
import json
import re
import sys

DECIMAL = re.compile(r"-?[0-9]+\Z")


def no_constants(name):
    raise ValueError("non-standard constant " + name)


MAX_DEPTH = 256


def no_repeats(pairs):
    names = [name for name, _ in pairs]
    if len(set(names)) != len(names):
        raise ValueError("a member name repeated in %r" % names)
    return pairs


def outside_strings_compact(text):
    inside = escaped = False
    for c in text:
        if inside:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                inside = False
        elif c == '"':
            inside = True
        elif c in " \t\n\r":
            return False
    return True


def as_int(digits):
    value = int(digits)
    return value if -2**63 <= value < 2**64 else float(digits)


def depth(value):
    if isinstance(value, list):
        return 1 + max([depth(v) for v in value] or [0])
    if isinstance(value, dict):
        return 1 + max([depth(v) for v in value.values()] or [0])
    return 0


def writable(value):
    if isinstance(value, float):
        return value == value and value not in (float("inf"), float("-inf"))
    if isinstance(value, str):
        try:
            value.encode("utf-8")  # lone surrogates are not
        except UnicodeEncodeError:
            return False
        return True
    if isinstance(value, list):
        return all(writable(v) for v in value)
    if isinstance(value, dict):
        return all(writable(k) and writable(v) for k, v in value.items())
    return True


def same(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k]) for k in a)
    return a == b


def student_value(raw):
    """The value a student's text stands for, or None when it is to arrive as a string."""
    try:
        value = json.loads(raw.decode("utf-8", errors="replace"),
                           parse_constant=no_constants, parse_int=as_int)
    except (ValueError, RecursionError):
        return None
    if not isinstance(value, (dict, list)) or depth(value) > MAX_DEPTH or not writable(value):
        return None
    return value


def as_text(raw):
    return raw.decode("utf-8", errors="replace").replace("\r", "")


def check(kind, raw, event):
    text = event.decode("utf-8")  # strict: raises on anything not UTF-8
    members = json.loads(text, object_pairs_hook=lambda pairs: pairs,
                         parse_constant=no_constants)
    if kind == "received":
        if not outside_strings_compact(text):
            raise ValueError("white space outside strings")
        json.loads(text, object_pairs_hook=no_repeats, parse_constant=no_constants)
        data = json.loads(text, parse_constant=no_constants, parse_int=as_int)["Data"]
        expected = student_value(raw) if raw else None
        if expected is None:
            expected = as_text(raw)
        if not same(data, expected):
            raise ValueError("Data %r, expected %r" % (data, expected))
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
        expected = as_text(raw)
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
