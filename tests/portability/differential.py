#!/usr/bin/env python3
"""Runs builds of annotate for other architectures on the same generated sets
as a reference build and compares, byte for byte, the files each run leaves,
its exit status, its standard output and its standard error.

    differential.py --work DIR --reference TOOL --candidate NAME "PREFIX... TOOL" ...

The sets are generated from fixed seeds, so every run sees the same ones:
amounts and rates at the limits of single, double and extended precision,
exact ties of the one-decimal text, infinities and not-a-numbers, junk that
the number reader must stop at, long digit runs, key lengths 0 to 40 and
beyond the 32-bit range, and the error cases (missing table, missing input,
wrong number of arguments, an output that would overwrite the input).
Exits 1 when any candidate differs from the reference.
"""

import argparse
import concurrent.futures
import os
import random
import re
import shlex
import shutil
import subprocess
import sys

AMOUNT_WIDTH = 12  # columns 27 to 38
RATE_COLUMN = 23
AMOUNT_COLUMN = 27

# Amounts at the edges: exponents at the float, double and extended limits,
# ties, signed infinities and not-a-numbers, and text the reader stops at.
SPECIAL_AMOUNTS = [
    "1e38", "3.4028235e38", "3.4028236e38", "3.40282e+38", "-3.402823e38", "1.417843e39",
    "1e308", "1.797693e308", "1.797694e308", "-1e308", "2.225074e-308", "4.9e-324", "1e-324",
    "1e4932", "1.189731e4932", "1.189732e4932", "-1e4932", "1e4933", "3.6452e-4951", "1e-4951",
    "1e-4952", "1e-45", "1.4e-45", "7e-46", "-1.4e-45", "1.17549e-38", "4.166666e-46",
    "0.125", "0.25", "0.75", "0.375", "0.625", "-0.125", "0.0625", "0.3125", "2.5", "0.05",
    "0.0104166667", "0.0520833333", "0.3645833333",
    "+INF", "-INF", "+NAN", "-NAN", "INF", "NAN", "+inf", "+Inf", "+INFINITY", "-INFx", "+NA",
    "1,5", "e5", "--5", "+ 5", "- 5", "+-5", ".", ".e5", "5.", "5e", "5e+", "5e-", "5e+-3",
    "1e+05", "1E+05", "1E5", "0x1p3", "1e99999", "1e-99999", "1..5", "1.5.5", "%5", "5%",
    "999999999999", "000000000001", "-00000000001", "   12345.678", " \t 42", "\t\t\t-7.5",
    "123456789012", "0.0000000001", "00000000000.", "+.5", "-.5e1", "", "            ",
]

SPECIAL_RATES = [
    "05", "12", "99", "00", "-3", " 5", "5 ", "+5", "-0", ".5", "5.", "1e", "e1", "+I", "-N",
    "  ", "--", "+ ", "1,", "50", "25", "75", "01", "10", "-9", "\t5", "5%", "09", "-.",
]

# Key lengths as text, including what the reader cuts, clamps or reads as nothing.
# The amount field holds twelve bytes, so numbers of 19 and more digits reach
# the reader here (the 19th digit is the last one kept, the rest are dropped).
SPECIAL_KEY_LENGTHS = [
    "0", "-1", "-0", "4.9", "4.99999999999999999999", "3.99999999999999999999", "4 bytes", " 4",
    "4.000000000000000000009", "0000000000000000000000000004", "3.9999999999999999995e0",
    "0.00000000000000000000000000000000000004e38", "39999999999999999999e-19",
    "\t4", "\n4", "+4", "4e0", "0.4e1", "40e-1", "", "abc", "e5", "--5", "+ 5", "1,5",
    "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296", "4294967300",
    "99999999999999999999", "12345678901234567890123", "1e10", "-1e10", "1e38", "3.4028235e38",
    "1e308", "1.7976931348623157e308", "1e4932", "1e4933", "1e-45", "1e-324", "1e-4951",
    "+INF", "-INF", "+NAN", "-NAN", "INF", "0x10", "9223372036854775807", "9223372036854775808",
    "18446744073709551616", "-9223372036854775809",
]

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 -_/"


def random_amount(rng):
    """A twelve-column amount: a special one, a plain decimal, or one with an exponent."""
    kind = rng.randrange(6)
    if kind == 0:
        return rng.choice(SPECIAL_AMOUNTS)
    sign = rng.choice(["", "", "-", "+"])
    digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 11)))
    if kind in (1, 2):
        point = rng.randint(0, len(digits))
        text = digits[:point] + "." + digits[point:] if rng.random() < 0.7 else digits
        return (sign + text)[:AMOUNT_WIDTH]
    if kind == 3:
        # Exponents around the float, double and extended limits.
        limit = rng.choice([38, 45, 308, 324, 4932, 4951])
        exponent = rng.choice([1, -1]) * (limit + rng.randint(-3, 3))
        mantissa = digits[0] + ("." + digits[1:4] if len(digits) > 1 else "")
        return (sign + mantissa + "e" + str(exponent))[:AMOUNT_WIDTH]
    if kind == 4:
        # An amount whose value lands on or beside a tie of the one-decimal
        # text, or beside the largest float.
        rate = rng.randint(1, 99)
        target = rng.choice([rng.randint(0, 400) / 4 + 0.05, rng.randint(0, 4000) / 8,
                             rng.randint(1, 200) * 0.05, 3.4028234663852886e38 * rng.uniform(0.999999, 1.000001)])
        amount = target / (rate / 100 * 24)
        for precision in range(11, 0, -1):
            text = "%.*g" % (precision, amount)
            if len(text) <= AMOUNT_WIDTH:
                return text
        return "0"
    # A long run of digits, cut by the field.
    return "".join(rng.choice("0123456789") for _ in range(AMOUNT_WIDTH))


def random_rate(rng):
    if rng.random() < 0.4:
        return rng.choice(SPECIAL_RATES)
    return "%02d" % rng.randint(0, 99)


def table_line(rng, identity, amount=None, rate=None):
    """A table line: an identity at the start, filler to the rate, the rate,
    two bytes, the amount, sometimes more bytes (digits the reader must not
    take), and a line end."""
    head = identity + "".join(rng.choice(LETTERS) for _ in range(max(0, RATE_COLUMN - len(identity))))
    head = head[:RATE_COLUMN]
    rate = random_rate(rng) if rate is None else rate
    gap = rng.choice(["  ", "  ", "99", "e5", "\t "])
    amount = random_amount(rng) if amount is None else amount
    amount = amount.ljust(AMOUNT_WIDTH)[:AMOUNT_WIDTH]
    tail = rng.choice(["", "", "", "7777777", " trailing text", "e99", "." + "9" * 30])
    end = rng.choice(["\n", "\n", "\n", "\r\n"])
    return head + rate + gap + amount + tail + end


def identity_text(index, width):
    """A distinct identity for line index, as long as the keys allow."""
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    text = ""
    while True:
        text = alphabet[index % len(alphabet)] + text
        index //= len(alphabet)
        if index == 0:
            break
    return text.rjust(max(width, len(text)), "K")


def input_lines_for(rng, table, key_length):
    """Input lines that hit the table's keys, miss them, or are shorter than a key."""
    lines = []
    for line in table:
        key = line[:key_length] if key_length > 0 else ""
        body = line.rstrip("\n")
        choice = rng.randrange(5)
        if choice == 0:
            lines.append(body + "\n")  # the table line itself
        elif choice == 1:
            lines.append(key + rng.choice([" widget", "", "\t", " 100%\x83\x5c"]) + "\r\n")
        else:
            lines.append(key + " " + "".join(rng.choice(LETTERS) for _ in range(rng.randint(0, 40))) + "\n")
    for _ in range(len(table) // 4 + 1):
        lines.append(rng.choice(["", "Z", "ZZZZ no such key", "\t", " ", "K"]) + "\n")
    rng.shuffle(lines)
    return lines


def case(name, arguments, files):
    return {"name": name, "arguments": arguments, "files": files}


def table_cases():
    """Tables of many lines, read with every key length from 1 to 40."""
    cases = []
    for key_length in range(1, 41):
        for variant in range(3):
            rng = random.Random(key_length * 1000 + variant)
            width = min(key_length, RATE_COLUMN)
            table = [table_line(rng, identity_text(index, width)) for index in range(rng.randint(20, 90))]
            lines = input_lines_for(rng, table, key_length)
            text = "".join(lines)
            if variant == 1 and text.endswith("\n"):
                text = text[:-1]  # a last line without a line feed
            if variant == 2:
                text += "Z after the end mark\n\x1a" + lines[0]
            cases.append(case("table-k%02d-%d" % (key_length, variant),
                              ["input.txt", "output.txt", str(key_length)],
                              {"input.txt": text, "m-m.dat": "".join(table)}))
    return cases


def every_special_amount_case():
    """Every special amount with every special rate, one key each."""
    rng = random.Random(7)
    table = []
    for amount_index, amount in enumerate(SPECIAL_AMOUNTS):
        for rate_index, rate in enumerate(SPECIAL_RATES):
            identity = identity_text(amount_index * len(SPECIAL_RATES) + rate_index, 4)
            table.append(table_line(rng, identity, amount=amount, rate=rate))
    inputs = "".join(line[:4] + " w\n" for line in table)
    return [case("special-amounts-and-rates", ["input.txt", "output.txt", "4"],
                 {"input.txt": inputs, "m-m.dat": "".join(table)})]


def key_length_cases():
    """The key length as any text the reader might meet."""
    rng = random.Random(11)
    table = [table_line(rng, identity_text(index, 6)) for index in range(30)]
    table.insert(0, "ABC\n")  # shorter than most keys: its line feed is part of its key
    inputs = "".join(input_lines_for(rng, table, 6)) + "ABC\n" + "".join(table[1:4])
    cases = []
    for index, key_length in enumerate(SPECIAL_KEY_LENGTHS):
        cases.append(case("key-length-%02d" % index, ["input.txt", "output.txt", key_length],
                          {"input.txt": inputs, "m-m.dat": "".join(table)}))
    return cases


def binary_cases():
    """Zero bytes, carriage returns and end marks in odd places, long lines."""
    rng = random.Random(13)
    table = [table_line(rng, identity_text(index, 4)) for index in range(20)]
    table[3] = table[3][:2] + "\0" + table[3][3:]
    inputs = [
        "K00A\0zero inside\n", table[3], "K0\r0B w\r\r\n", "\r\n", "\n\n",
        table[5][:4] + "x" * 5000 + "\n", "\x1a".join(["K00C", "cut"]), "K00D tail",
    ]
    return [
        case("binary-%d" % index, ["input.txt", "output.txt", "4"],
             {"input.txt": "".join(inputs[: index + 1]), "m-m.dat": "".join(table)})
        for index in range(len(inputs))
    ] + [case("table-with-zero-bytes", ["input.txt", "output.txt", "4"],
              {"input.txt": "".join(line[:4] + "\n" for line in table),
               "m-m.dat": "".join(table).replace("5", "\0", 3)})]


def error_cases():
    """Every path that ends in a message or a status other than 0."""
    table = "A001                   05  000001000.00\n"
    inputs = "A001 widget\nA002 other\n"
    both = {"input.txt": inputs, "m-m.dat": table}
    return [
        case("no-arguments", [], both),
        case("one-argument", ["input.txt"], both),
        case("two-arguments", ["input.txt", "output.txt"], both),
        case("four-arguments", ["input.txt", "output.txt", "4", "extra"], both),
        case("missing-table", ["input.txt", "output.txt", "4"], {"input.txt": inputs}),
        case("missing-input", ["absent.txt", "output.txt", "4"], {"m-m.dat": table}),
        case("output-is-input", ["input.txt", "input.txt", "4"], both),
        case("output-is-table", ["input.txt", "m-m.dat", "4"], both),
        case("output-in-missing-directory", ["input.txt", "no/such/dir/out.txt", "4"], both),
        case("input-is-directory", [".", "output.txt", "4"], both),
        case("input-is-table", ["m-m.dat", "output.txt", "4"], both),
        case("table-is-directory", ["input.txt", "output.txt", "4"], {"input.txt": inputs, "m-m.dat/": ""}),
    ]


def all_cases():
    return table_cases() + every_special_amount_case() + key_length_cases() + binary_cases() + error_cases()


def encode(text):
    # Every character stands for one byte.
    return text.encode("latin-1")


def run_case(work, tool_name, command, test_case):
    directory = os.path.join(work, tool_name, test_case["name"])
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, content in test_case["files"].items():
        if name.endswith("/"):
            os.makedirs(os.path.join(directory, name))
        else:
            with open(os.path.join(directory, name), "wb") as stream:
                stream.write(encode(content))
    finished = subprocess.run(command + test_case["arguments"], cwd=directory, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=300)
    left = {}
    for root, folders, files in os.walk(directory):
        for name in sorted(folders) + sorted(files):
            path = os.path.join(root, name)
            relative = os.path.relpath(path, directory)
            if os.path.isdir(path):
                left[relative + "/"] = b""
            else:
                with open(path, "rb") as stream:
                    left[relative] = stream.read()
    return {"status": finished.returncode, "stdout": finished.stdout, "stderr": finished.stderr,
            "files": left}, directory


def first_difference(expected, actual):
    for what in ("status", "stdout", "stderr"):
        if expected[what] != actual[what]:
            want, got = expected[what], actual[what]
            if isinstance(want, bytes):
                want, got = want[:300], got[:300]
            return "%s: reference %r, this build %r" % (what, want, got)
    for name in sorted(set(expected["files"]) | set(actual["files"])):
        want, got = expected["files"].get(name), actual["files"].get(name)
        if want != got:
            if want is None or got is None:
                return "file %s: present only in the %s run" % (name, "reference" if got is None else "this build's")
            at = next((i for i in range(min(len(want), len(got))) if want[i] != got[i]), min(len(want), len(got)))
            start = max(0, at - 40)
            return "file %s, byte %d: reference %r, this build %r" % (name, at, want[start:at + 80],
                                                                       got[start:at + 80])
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work", required=True, help="scratch directory for the runs")
    parser.add_argument("--reference", required=True, help="the build the others must equal")
    parser.add_argument("--candidate", nargs=2, action="append", metavar=("NAME", "COMMAND"), required=True,
                        help="a name and a command (an emulator prefix and the tool)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    options = parser.parse_args()

    work = os.path.abspath(options.work)
    shutil.rmtree(work, ignore_errors=True)
    cases = all_cases()
    tools = [("reference", [os.path.abspath(options.reference)])]
    # The runs start in their own directories: paths given relative to here are made absolute.
    tools += [(name, [os.path.abspath(word) if os.sep in word and os.path.exists(word) else word
                      for word in shlex.split(command)])
              for name, command in options.candidate]

    with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
        futures = {(tool, test_case["name"]): pool.submit(run_case, work, tool, command, test_case)
                   for test_case in cases for tool, command in tools}
        results = {key: future.result() for key, future in futures.items()}

    failures = 0
    annotated = 0
    for test_case in cases:
        expected, reference_directory = results[("reference", test_case["name"])]
        output = expected["files"].get("output.txt", b"")
        annotated += sum(1 for line in output.split(b"\r\n") if re.search(rb" (-?[0-9]+\.[0-9]|[+-]INF)$", line))
        for tool, _ in tools[1:]:
            actual, directory = results[(tool, test_case["name"])]
            difference = first_difference(expected, actual)
            if difference is None:
                shutil.rmtree(directory)
            else:
                failures += 1
                print("DIFFERS %s on %s: %s" % (tool, test_case["name"], difference))
                print("   arguments %r; runs kept in %s and %s" % (test_case["arguments"], reference_directory,
                                                                   directory))
    # A reference that annotates nothing, or fails everywhere, would make any comparison pass.
    statuses = sorted({results[("reference", c["name"])][0]["status"] for c in cases})
    print("%d sets, %d tools; the reference annotated %d lines; exit statuses seen: %s"
          % (len(cases), len(tools), annotated, statuses))
    if annotated == 0 or statuses != [0, 1, 2]:
        print("the generated sets no longer exercise the tool")
        return 1
    if failures:
        print("%d differences" % failures)
        return 1
    print("identical on %s" % ", ".join(tool for tool, _ in tools[1:]))
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
