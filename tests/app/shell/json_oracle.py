"""Well-formed JSON replies and what the tolerant reader must make of them.

Prints one JSON line per case: {"text": reply, "expected": value}, where the
expected value is Python's reading with every object-member number replaced
by its literal text (numbers in arrays keep their types).
"""
import json
import random
import sys


class Literal(str):
    """A number's text as it stood in the input."""


def member_numbers_as_text(v, member):
    if isinstance(v, Literal):
        if member:
            return str(v)
        return float(v) if any(c in v for c in ".eE") else int(v)
    if isinstance(v, dict):
        return {k: member_numbers_as_text(x, True) for k, x in v.items()}
    if isinstance(v, list):
        return [member_numbers_as_text(x, False) for x in v]
    return v


def number(r):
    kind = r.randrange(6)
    if kind == 0:
        return str(r.randrange(-10**6, 10**6))
    if kind == 1:
        return "%d.%02d" % (r.randrange(-999, 999), r.randrange(100))  # "1.50" keeps its zero
    if kind == 2:
        return "%de%d" % (r.randrange(1, 99), r.randrange(-5, 5))
    if kind == 3:
        return str(r.randrange(10**12, 10**15))
    if kind == 4:
        return "-0.5"
    return "0"


WORDS = ["ok", "10:30, ok", "名字", "ünïcödé", "a\"b", "tab\there", "line\nend", "😀", "{x:1}", "it's", ""]


def value(r, depth):
    kind = r.randrange(8 if depth < 4 else 5)
    if kind == 0:
        return number(r)
    if kind == 1:
        return json.dumps(r.choice(WORDS), ensure_ascii=r.random() < 0.5)
    if kind == 2:
        return r.choice(["true", "false", "null"])
    if kind == 3:
        return json.dumps(str(r.randrange(1000)))
    if kind == 4:
        return json.dumps(r.choice(WORDS) + str(r.randrange(10)), ensure_ascii=False)
    if kind == 5:
        return "[" + ", ".join(value(r, depth + 1) for _ in range(r.randrange(4))) + "]"
    return obj(r, depth + 1)


def obj(r, depth):
    keys = ["ret", "state", "count", "名称", "list", "k%d" % r.randrange(50)]
    members = []
    for _ in range(r.randrange(1, 6)):
        key = json.dumps(r.choice(keys), ensure_ascii=r.random() < 0.3)
        sep = r.choice([":", ": ", " : "])
        members.append(key + sep + value(r, depth))
    return "{" + ",".join(members) + "}"


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    r = random.Random(seed)
    for _ in range(count):
        text = obj(r, 0)
        read = json.loads(text, parse_int=Literal, parse_float=Literal)
        print(json.dumps({"text": text, "expected": member_numbers_as_text(read, False)}, ensure_ascii=False))


main()
