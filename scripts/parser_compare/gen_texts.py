#!/usr/bin/env python3
"""Writes query texts, separated by NUL bytes, for comparing two builds of the front end:
well-formed filters and statements over the whole language, and the same texts broken by
deleting, inserting, swapping or cutting tokens and characters. Deterministic for a seed.
Usage: gen_texts.py COUNT [SEED] > texts.bin"""
import random
import sys

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 560000
R = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)

KEYWORDS = """TYPE_OF TO_DATETIME TO_STRING TO_LREAL TO_ULINT TO_LINT TO_BOOL GETUTCDATE GETUTCDATETIME
SUBSTRING TIMESTAMP COALESCE DATEPART DISTINCT NVARCHAR BETWEEN CASCADE DATEADD DEFAULT INTEGER
PRIMARY BEFORE CHOOSE COLUMN DOUBLE EXISTS HAVING IFNULL INSERT ISNULL MAXVAL MINVAL NULLIF OFFSET
SCHEMA SELECT UNIQUE UPDATE VALUES AFTER ALTER COUNT CROSS FLOAT GROUP INDEX INNER MINUS ORDER OUTER
POWER RIGHT TABLE USING WHERE CAST CREF DATE DESC DESCENDING DROP FROM FULL GUID HASH INTO JOIN LEFT
LIKE NULL PART TEXT VIEW WITH ADD ALL AND ASC ASCENDING AVG CSV FOR IIF KEY MAX MID MIN NOT OFF SET
SUM TBL TOP XOR AS BY IF IN IS OF ON OR TO CREATE DELETE""".split()
PUNCT = list("-%&()*+,./:;<=>?^{|}") + ["==", "!=", "<>", "<=", ">=", "&&", "||", "[", "]"]
NAMES = ["a", "b", "state", "priority", "Area", "x1", "t.c", "s.t.c", "a_b", "arr[3]", "v[0].w",
         "TRUE", "FALSE", "tbl", "selectx", "notx", '"quoted name"', '"q""uote"', '"a"', "Zz9",
         "t", "u", "v"]


def case(word):
    k = R.random()
    if k < 0.6:
        return word
    if k < 0.8:
        return word.lower()
    return "".join(c.upper() if R.random() < 0.5 else c.lower() for c in word)


def blank():
    k = R.random()
    if k < 0.85:
        return " "
    if k < 0.9:
        return "\t"
    if k < 0.95:
        return "\n"
    if k < 0.98:
        return "  \n\t "
    return " -- note " + R.choice(["", "x", "' \"", "--"]) + "\n"


def string_literal():
    body = R.choice(["", "boiler", "%pump%", "a''b", "''", "x\ny", "%", "_", "abc%", "%abc",
                     "a_c", "It''s", "\u00e9t\u00e9", "12", "3.5", "2025-12-08", "  "])
    return "'" + body + "'"


def number():
    k = R.random()
    if k < 0.4:
        return str(R.choice([0, 1, 2, 7, 42, 600, 1000000]))
    if k < 0.5:
        return R.choice(["9223372036854775807", "9223372036854775808", "99999999999999999999",
                         "007"])
    if k < 0.6:
        return R.choice(["0x1F", "0XfF", "0x7fffffffffffffff", "0xFFFFFFFFFFFFFFFFF"])
    if k < 0.85:
        return R.choice(["1.5", "0.", ".5", "1e3", "2.5E-3", ".e5", ".5e+2", "1e400", "1e-400",
                         "3.14159265358979", "10.0"])
    return R.choice(["1.", "1e", "0x", "1.2.3"])


def literal():
    k = R.random()
    if k < 0.35:
        return number()
    if k < 0.65:
        return string_literal()
    if k < 0.8:
        return R.choice(["2025-12-08T00:00:00Z", "2025-12-08T10:20:30.123Z",
                         "2025-12-08t10:20:30+01:00", "2025-12-08T10:20:30,5-0530",
                         "2025-02-30T00:00:00", "2025/12/08", "2025.12.08 10:20:30",
                         "2025-13-08", "1969-12-31 23:59:59", "0000-01-01T00:00:00Z"])
    if k < 0.9:
        return R.choice(["01234567-89ab-cdef-0123-456789ABCDEF",
                         "{01234567-89ab-cdef-0123-456789abcdef}",
                         "0123456-89ab-cdef-0123-456789abcdef"])
    return R.choice(["<1.2.3>", "<*>", "<0.*.5.1.2.3>", "<1.2.3.4.5.6.7>", "<01>"])


def column():
    return case(R.choice(NAMES))


def leaf():
    k = R.random()
    if k < 0.5:
        return column()
    if k < 0.95:
        return literal()
    return "*"


def expr(depth):
    if depth <= 0 or R.random() < 0.25:
        return leaf()
    k = R.random()
    d = depth - 1
    b = blank
    if k < 0.35:
        op = R.choice(["=", "==", "!=", "<>", "<", ">", "<=", ">=", "LIKE", "NOT LIKE", "AND",
                       "OR", "XOR", "&&", "||", "+", "-", "*", "/", "%", "&", "^", "|"])
        return expr(d) + b() + case(op) + b() + expr(d)
    if k < 0.45:
        return "(" + b() + expr(d) + b() + ")"
    if k < 0.52:
        return case("NOT") + b() + expr(d)
    if k < 0.57:
        return "-" + R.choice(["", " "]) + R.choice([number(), column(), "(" + expr(d) + ")",
                                                      "POWER(2, 3)"])
    if k < 0.62:
        return expr(d) + b() + case(R.choice(["IS NULL", "IS NOT NULL", "IS", "IS NOT"]))
    if k < 0.68:
        low = R.choice([literal(), column(), "(" + expr(d) + ")", "ISNULL(a, 1)"])
        high = R.choice([literal(), column(), "(" + expr(d) + ")"])
        return (expr(d) + b() + case(R.choice(["BETWEEN", "NOT BETWEEN"])) + b() + low + b() +
                case("AND") + b() + high)
    if k < 0.73:
        items = ", ".join(expr(d) for _ in range(R.randint(0, 3)))
        return expr(d) + b() + case(R.choice(["IN", "NOT IN"])) + b() + "(" + items + ")"
    if k < 0.78:
        return (case("CAST") + "(" + expr(d) + b() + case("AS") + b() +
                case(R.choice(["INTEGER", "FLOAT", "DOUBLE", "TEXT", "NVARCHAR", "DATE", "GUID",
                               "CREF", "LREAL"])) + ")")
    if k < 0.82:
        fn = R.choice(["TO_DATETIME", "TO_STRING", "TO_LREAL", "TO_ULINT", "TO_LINT", "TO_BOOL",
                       "TYPE_OF", "COUNT", "AVG", "MAX", "MIN", "SUM"])
        arg = R.choice([column(), "DISTINCT " + column(), literal()])
        return case(fn) + "(" + arg + ")"
    if k < 0.92:
        fn = R.choice(["COALESCE", "CHOOSE", "MAXVAL", "MINVAL", "POWER", "ISNULL", "IFNULL",
                       "NULLIF", "IIF", "GETUTCDATE", "GETUTCDATETIME", "myfn", "f"])
        args = ", ".join(expr(d) for _ in range(R.randint(0, 3)))
        return case(fn) + R.choice(["", " "]) + "(" + args + ")"
    if k < 0.96:
        fn = R.choice(["DATEPART", "DATEADD"])
        part = case(R.choice(["year", "month", "day", "hour", "minute", "second", "ms", "q"]))
        rest = ", ".join(expr(d) for _ in range(1 if fn == "DATEPART" else 2))
        return case(fn) + "(" + part + ", " + rest + ")"
    fn = R.choice(["SUBSTRING", "MID"])
    return case(fn) + "(" + expr(d) + ", " + number() + ", " + number() + ")"


def select_list():
    items = []
    for _ in range(R.randint(1, 3)):
        e = expr(2)
        if R.random() < 0.3:
            e += R.choice([" AS ", " "]) + case(R.choice(NAMES[:10]))
        items.append(e)
    return ", ".join(items)


def table():
    k = R.random()
    name = case(R.choice(["alarms", "tbl1", "s.t", "dbo.alarms x", "alarms AS y", '"my table"']))
    if k < 0.7:
        return name
    if k < 0.85:
        return "(" + statement(1) + ") " + R.choice(["AS q", "q"])
    kind = case(R.choice(["", "INNER ", "OUTER ", "LEFT ", "RIGHT ", "CROSS "]))
    return name + " " + kind + case("JOIN") + " other o ON " + expr(2)


def statement(depth=2):
    s = case("SELECT") + blank()
    if R.random() < 0.1:
        s += case("DISTINCT") + " "
    s += select_list() if R.random() < 0.6 else "*"
    if R.random() < 0.5 and depth > 0:
        s += " " + case("FROM") + " " + table()
    if R.random() < 0.8:
        s += " " + case("WHERE") + blank() + expr(R.randint(1, 6))
    if R.random() < 0.15:
        s += " " + case("GROUP BY") + " " + select_list()
        if R.random() < 0.5:
            s += " " + case("HAVING") + " " + expr(2)
    if R.random() < 0.2:
        items = []
        for _ in range(R.randint(1, 3)):
            item = R.choice([column(), "TO_STRING(" + column() + ")", "POWER(a, 2)", "f(x)"])
            items.append(item + R.choice(["", " ASC", " DESC", " ASCENDING", " DESCENDING"]))
        s += " " + case("ORDER BY") + " " + ", ".join(items)
    if R.random() < 0.1:
        s = "(" + s + ")"
    return s


def well_formed():
    k = R.random()
    if k < 0.55:
        return "SELECT * WHERE " + expr(R.randint(1, 7))
    if k < 0.9:
        return statement()
    text = statement() + ";" + blank() + statement()
    return text + R.choice(["", ";", " ;", ";;"])


def tokens_of(text):
    # A rough split into tokens at blanks and punctuation, for mutations.
    out, cur = [], ""
    for c in text:
        if c in " \t\n(),;":
            if cur:
                out.append(cur)
                cur = ""
            out.append(c)
        else:
            cur += c
    if cur:
        out.append(cur)
    return out


NOISE = ["@", "#", "$", "~", "!", "\"", "'", "`", "\\", "\x01", "\x7f", "\xe9", "]", "[", "{",
         "}", ".", ",", "--", "\n", "/*", "0x", "1e", "<1.", "''", '""']


def mutate(text):
    toks = tokens_of(text)
    for _ in range(R.randint(1, 3)):
        k = R.random()
        if not toks:
            break
        i = R.randrange(len(toks))
        if k < 0.3:
            del toks[i]
        elif k < 0.55:
            toks.insert(i, R.choice([case(R.choice(KEYWORDS)), R.choice(PUNCT), leaf(),
                                     " " + R.choice(PUNCT) + " "]))
        elif k < 0.7 and len(toks) > 1:
            j = R.randrange(len(toks))
            toks[i], toks[j] = toks[j], toks[i]
        elif k < 0.85:
            t = toks[i]
            p = R.randrange(len(t) + 1)
            toks[i] = t[:p] + R.choice(NOISE) + t[p:]
        else:
            toks = toks[:i]
    return "".join(toks)


def extreme():
    k = R.random()
    n = R.choice([50, 99, 100, 101, 150, 199, 200, 201, 300, 1100])
    if k < 0.2:
        return "SELECT * WHERE " + "(" * n + "a = 1" + ")" * n
    if k < 0.35:
        return "SELECT * WHERE " + "NOT " * n + "a"
    if k < 0.5:
        return "SELECT * WHERE " + " OR ".join("a = %d" % i for i in range(n))
    if k < 0.6:
        return "SELECT * WHERE a" + " + a" * n + " = 1"
    if k < 0.7:
        return "SELECT * WHERE " + "a = (" * n + "1" + ")" * n
    if k < 0.8:
        return "SELECT * WHERE " + "-(" * n + "a" + ")" * n + " = 1"
    if k < 0.9:
        return "SELECT * WHERE COALESCE(" * (n // 4) + "1" + ")" * (n // 4)
    return R.choice(["", " ", ";", "SELECT", "SELECT *", "SELECT * WHERE", "\n\n  ", "--x",
                     "SELECT * WHERE a = 'unclosed", 'SELECT * WHERE "unclosed = 1',
                     "SELECT * WHERE a\n=\n\n'x\ny'\n  AND", "SELECT * WHERE a = 1 -- end",
                     "SELECT * WHERE a = 1 --", "SELECT\t*\tWHERE\ta\t@"])


def main():
    out = sys.stdout.buffer
    for _ in range(COUNT):
        k = R.random()
        if k < 0.45:
            text = well_formed()
        elif k < 0.97:
            text = mutate(well_formed())
        else:
            text = extreme()
        out.write(text.encode("utf-8", "surrogateescape").replace(b"\0", b" ") + b"\0")


main()
