#!/usr/bin/env python3
"""Counts the public members of every class and struct defined in C++ headers.

    python3 scripts/count_public_members.py [--max N] [dir ...]   (default: src/kavrivpn)

A public member is a method (constructors, destructor, overloads each count;
deleted functions do not), a Qt signal (signals are public) or a data member
declared in a public section. Nested types, aliases, friends and Qt's macros
are not members; a public nested class or struct gets its own line. Prints one line per class, largest first; with --max, exits
1 when a class has more than N public members.

It reads the headers as text, not through a compiler: it knows the layout of
this code base (one declaration per statement, bodies in braces), which is
all it needs.
"""

import argparse
import pathlib
import re
import sys

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<word>[A-Za-z_]\w*)
  | (?P<scope>::)
  | (?P<other>.)
""", re.VERBOSE | re.DOTALL)

NOT_MEMBERS = {"using", "typedef", "friend", "static_assert", "template_alias"}
TYPE_KEYWORDS = {"class", "struct", "union", "enum"}
ACCESS = {"public", "protected", "private"}


def strip(text):
    """Removes comments, string and character literals and preprocessor lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif c in "\"'":
            if c == '"' and i > 0 and text[i - 1] == "R":  # raw string
                m = re.match(r'"([^(]*)\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i)
                i = end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                i = j + 1
            out.append(" 0 ")
        elif c == "#" and (i == 0 or text[text.rfind("\n", 0, i) + 1:i].strip() == ""):
            while True:  # a directive, with its continuation lines
                j = text.find("\n", i)
                if j < 0:
                    i = n
                    break
                if text[j - 1] != "\\":
                    i = j
                    break
                i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def tokens(text):
    return [m.group(0) for m in TOKEN.finditer(text) if m.lastgroup != "space"]


def skip_balanced(toks, i):
    """toks[i] opens a bracket; returns the index after its match."""
    pairs = {"{": "}", "(": ")", "[": "]"}
    stack = [pairs[toks[i]]]
    i += 1
    while stack and i < len(toks):
        t = toks[i]
        if t in pairs:
            stack.append(pairs[t])
        elif t == stack[-1]:
            stack.pop()
        i += 1
    return i


def is_function(stmt):
    """True when the declaration's declarator has a parameter list."""
    angle = 0
    for k, t in enumerate(stmt):
        if t == "=" and angle == 0:
            return False
        if t == "<" and k > 0 and stmt[k - 1] != "operator":
            angle += 1
        elif t == ">" and angle > 0:
            angle -= 1
        elif t == "(" and angle == 0:
            return True
    return False


def parse_class(toks, i, name, default_public, found):
    """toks[i] is the class body's "{"; records the class, returns the index after "}"."""
    counts = {"methods": 0, "signals": 0, "fields": 0}
    found.append((name, counts))
    public = default_public
    in_signals = False
    i += 1
    stmt = []
    while i < len(toks):
        t = toks[i]
        if t == "}" and not stmt:
            return i + 1
        # Access specifiers and Qt's sections.
        if not stmt and t in ACCESS | {"signals", "Q_SIGNALS"}:
            j = i + 1
            while toks[j] in ("slots", "Q_SLOTS"):
                j += 1
            if toks[j] == ":":
                in_signals = t in ("signals", "Q_SIGNALS")
                public = t == "public" or in_signals
                i = j + 1
                continue
        # Qt's macros: Q_OBJECT, Q_PROPERTY(...), Q_ENUM(...), Q_DISABLE_COPY(...).
        if not stmt and t.startswith("Q_"):
            i += 1
            if i < len(toks) and toks[i] == "(":
                i = skip_balanced(toks, i)
            if i < len(toks) and toks[i] == ";":
                i += 1
            continue
        if t == "{":
            head = [x for x in stmt if x not in ("template",)]
            kind = next((x for x in stmt if x in TYPE_KEYWORDS), None)
            if kind and not is_function(stmt):
                # A nested type: its own entry when it is a class or struct.
                words = [x for x in stmt[stmt.index(kind) + 1:] if re.match(r"[A-Za-z_]\w*$", x)]
                inner = words[0] if words and kind in ("class", "struct") else None
                # A type nested in a private or protected section is no part
                # of the public face, nor are its members.
                if inner and inner not in ("final",) and public:
                    i = parse_class(toks, i, name + "::" + inner, kind == "struct", found)
                else:
                    i = skip_balanced(toks, i)
                stmt = ["__type__"]
                continue
            if is_function(head):
                i = skip_balanced(toks, i)
                record(stmt, counts, public, in_signals)
                stmt = []
                if i < len(toks) and toks[i] == ";":
                    i += 1
                continue
            i = skip_balanced(toks, i)  # a brace initialiser
            stmt.append("{}")
            continue
        if t in ("(", "["):
            j = skip_balanced(toks, i)
            stmt.extend(toks[i:j])
            i = j
            continue
        if t == ";":
            record(stmt, counts, public, in_signals)
            stmt = []
            i += 1
            continue
        stmt.append(t)
        i += 1
    return i


def record(stmt, counts, public, in_signals):
    if not stmt or not public or stmt[0] == "__type__":
        return
    if stmt[0] in NOT_MEMBERS or stmt[0] == "template" and "using" in stmt:
        return
    if stmt[0] in TYPE_KEYWORDS and not is_function(stmt) and "{}" not in stmt and len(stmt) <= 3:
        return  # a nested type declared ahead
    if is_function(stmt):
        text = " ".join(stmt)
        if re.search(r"=\s*delete$", text):
            return
        counts["signals" if in_signals else "methods"] += 1
    else:
        # One statement may declare several fields: int a, b;
        angle = 0
        commas = 0
        for t in stmt:
            if t == "<":
                angle += 1
            elif t == ">" and angle:
                angle -= 1
            elif t == "," and angle == 0:
                commas += 1
        counts["fields"] += 1 + commas


def classes_in(path):
    toks = tokens(strip(path.read_text(encoding="utf-8")))
    found = []
    namespace = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if t in ("class", "struct") and i + 1 < len(toks) and re.match(r"[A-Za-z_]\w*$", toks[i + 1]):
            if i > 0 and toks[i - 1] == "enum":
                i += 1
                continue
            j = i + 1
            while j < len(toks) and toks[j] not in ("{", ";", "(", ")", ">", ","):
                j += 1
            if j < len(toks) and toks[j] == "{":
                name = toks[i + 1] if toks[i + 1] not in ("alignas",) else toks[i + 2]
                # Skip export macros: class KAVRI_EXPORT Name.
                k = i + 1
                while k + 1 < j and re.match(r"[A-Z_]+$", toks[k]) and toks[k + 1] not in (":", "final", "{"):
                    k += 1
                name = toks[k]
                i = parse_class(toks, j, name, t == "struct", found)
                continue
        i += 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dirs", nargs="*", default=["src/kavrivpn"])
    parser.add_argument("--max", type=int, help="fail when a class has more public members than this")
    args = parser.parse_args()

    rows = []
    for d in args.dirs:
        for path in sorted(pathlib.Path(d).rglob("*.h")):
            for name, c in classes_in(path):
                total = c["methods"] + c["signals"] + c["fields"]
                rows.append((total, name, c, path))
    rows.sort(key=lambda r: (-r[0], r[1]))
    try:
        print_rows(rows)
    except BrokenPipeError:  # the reader (head, say) has seen enough
        sys.stderr.close()
    if args.max is not None:
        over = [r for r in rows if r[0] > args.max]
        if over:
            print(f"{len(over)} class(es) above {args.max} public members", file=sys.stderr)
            return 1
    return 0


def print_rows(rows):
    print(f"{'public':>6} {'methods':>7} {'signals':>7} {'fields':>6}  class (header)")
    for total, name, c, path in rows:
        print(f"{total:6} {c['methods']:7} {c['signals']:7} {c['fields']:6}  {name} ({path})")


if __name__ == "__main__":
    sys.exit(main())
