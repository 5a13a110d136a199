#!/usr/bin/env python3
"""Checks that README.md and the manual page say what the tool does.

    check_docs.py TOOL NUMBER_PROBE [DOCS_ROOT]

Each check takes a statement from the docs (the example sections, the exit
statuses, the quoted messages, the rules of number reading, memory and what a
failure leaves) and runs the tool to see it hold; a statement that a check
looks for and cannot find is a failure too, so that the docs and this check
change together. NUMBER_PROBE prints the bits of the double that the tool's
number reader makes of a text: the ends of the double range do not show in
the tool's single-precision output. DOCS_ROOT (the source tree by default)
holds README.md and docs/annotate.1.
"""

import os
import re
import resource
import signal
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]
MIB = 1024 * 1024


class Checker:
    def __init__(self, tool, probe, docs_root):
        self.tool = str(Path(tool).resolve())
        self.probe = str(Path(probe).resolve())
        self.failures = []
        self.messages_seen = set()
        self.statuses_seen = set()
        self.scratch = Path(tempfile.mkdtemp(prefix="check_docs."))
        self.readme = (docs_root / "README.md").read_text(encoding="utf-8")
        self.manual = rendered_manual(docs_root / "docs" / "annotate.1")
        self.docs = {"README.md": self.readme, "docs/annotate.1": self.manual}
        # The same, each run of white space a blank: a statement may be wrapped anywhere.
        self.flat = {doc: " ".join(text.split()) for doc, text in self.docs.items()}

    def fail(self, text):
        self.failures.append(text)

    def expect(self, condition, text):
        if not condition:
            self.fail(text)
        return condition

    def stated(self, doc, pattern, what):
        """The first match of pattern in the doc; a failure when there is none."""
        found = re.search(pattern, self.flat[doc], re.S)
        if not found:
            self.fail(f"{doc} does not state {what}")
        return found

    def directory(self, name, files=None):
        path = self.scratch / name
        path.mkdir()
        for file_name, data in (files or {}).items():
            (path / file_name).write_bytes(data)
        return path

    def run(self, where, arguments, limits=(), stdout=subprocess.PIPE):
        """Runs the tool; notes its status and the messages it wrote."""

        def set_limits():
            for which, value in limits:
                resource.setrlimit(which, (value, value))

        process = subprocess.run([self.tool, *arguments], cwd=where, stdout=stdout, stderr=subprocess.PIPE,
                                 stdin=subprocess.DEVNULL, preexec_fn=set_limits)
        self.statuses_seen.add(process.returncode)
        for line in process.stderr.split(b"\r\n"):
            if line:
                self.messages_seen.add(line.decode("utf-8", "replace"))
        return process

    def read_number(self, *texts):
        bits = subprocess.run([self.probe, *texts], check=True, capture_output=True, text=True).stdout.split()
        return [int(value, 16) for value in bits]


def rendered_manual(path):
    """The manual page as text: one line per paragraph, no hyphenation."""
    text = subprocess.run(["groff", "-man", "-Tutf8", "-rLL=3000n", "-rHY=0", "-P-cbou", str(path)],
                          check=True, capture_output=True).stdout.decode("utf-8")
    for glyph, plain in (("\u2010", "-"), ("\u2212", "-"), ("\u2019", "'"), ("\u2018", "`")):
        text = text.replace(glyph, plain)
    return text


def block_after(text, pattern):
    """The lines of the first block (lines without a blank one between them)
    after the first line that matches pattern, without their indentation."""
    lines = text.splitlines()
    for index, line in enumerate(lines):
        if re.search(pattern, line):
            rest = lines[index + 1:]
            while rest and not rest[0].strip():
                rest.pop(0)
            block = []
            for following in rest:
                if not following.strip():
                    break
                block.append(following.rstrip())
            return textwrap.dedent("\n".join(block)).splitlines()
    return None


def lines_of(data):
    """The lines of an output, CR LF ends taken off."""
    return data.decode("latin-1").removesuffix("\r\n").split("\r\n")


def paragraph_starting(text, word):
    """The paragraph of text (lines joined) that begins with word."""
    for paragraph in re.split(r"\n\s*\n", text):
        joined = " ".join(paragraph.split())
        if joined.startswith(word):
            return joined
    return ""


DOUBLE_MAX = 0x7FEFFFFFFFFFFFFF
INFINITY = 0x7FF0000000000000


def check_example(c):
    example = SOURCE_ROOT / "example"
    table = (example / "m-m.dat").read_bytes()
    given = (example / "input.txt").read_bytes()
    where = c.directory("example", {"m-m.dat": table, "input.txt": given})

    command = block_after(c.manual, r"^\s*the command\s*$")
    if c.expect(command and command[0].startswith("annotate "), "docs/annotate.1: EXAMPLES shows no command"):
        arguments = command[0].split()[1:]
        process = c.run(where, arguments)
        c.expect(process.returncode == 0, f"the example command {command[0]} ends with {process.returncode}")
    else:
        arguments = ["input.txt", "output.txt", "4"]
    output = (where / arguments[1]).read_bytes() if (where / arguments[1]).exists() else b""
    c.expect(output == (example / "expected_output.txt").read_bytes(),
             "the tool's output on example/ is not example/expected_output.txt")
    c.expect(output.endswith(b"\r\n") and output.count(b"\n") == output.count(b"\r\n"),
             "the example's output does not have CR LF line ends throughout")
    c.expect(not given.endswith(b"\n"), "example/input.txt ends in a line feed, the manual page says it does not")

    table_lines = table.decode("latin-1").splitlines()
    for doc, text, table_intro, input_intro, output_intro in (
            ("README.md", c.readme, r"^`example/m-m.dat`:$", None, r"annotated with key length"),
            ("docs/annotate.1", c.manual, r"With this m-m.dat:", r"and this input.txt", r"writes this output.txt")):
        c.expect(block_after(text, table_intro) == table_lines, f"{doc}: the example table is not example/m-m.dat")
        if input_intro:
            c.expect(block_after(text, input_intro) == given.decode("latin-1").splitlines(),
                     f"{doc}: the example input is not example/input.txt")
        c.expect(block_after(text, output_intro) == lines_of(output),
                 f"{doc}: the example output is not what the tool writes for example/")
    key_length = c.stated("README.md", r"annotated with key length (\d+)", "the example's key length")
    if key_length:
        c.expect(key_length.group(1) == arguments[2], "README.md and the manual page give the example different key lengths")


def check_missing_arguments(c):
    where = c.directory("missing_arguments")
    process = c.run(where, ["input.txt", "output.txt"])
    c.expect(process.returncode == 1, f"two arguments end with {process.returncode}, not 1")
    c.expect(not any(where.iterdir()), "two arguments touched a file")
    for doc, pattern in (("README.md", r'message "([^"]+)" in Shift_JIS with a CR LF \((\d+) bytes\)'),
                         ("docs/annotate.1", r'writes the message "([^"]+)".*?legacy program\'s (\d+) bytes')):
        found = c.stated(doc, pattern, "the missing-arguments message and its length")
        if found:
            c.expect(process.stdout == found.group(1).encode("shift_jis") + b"\r\n",
                     f"{doc}: the missing-arguments message is not what the tool writes to a pipe")
            c.expect(len(process.stdout) == int(found.group(2)),
                     f"{doc}: the missing-arguments message is {len(process.stdout)} bytes, not {found.group(2)}")


# The key-length probe: with this table and input, the value on the output
# line tells the key length the tool took (0 for an empty key, None when
# the key is longer than every table key).
PROBE_TABLE = b"".join(
    [b"#".ljust(23) + b"25  " + b"100".rjust(12) + b"\n"] +
    [(b"K" * j).ljust(23) + b"25  " + str(j).encode().rjust(12) + b"\n" for j in range(1, 13)])
PROBE_INPUT = b"K" * 12 + b"\n"


def key_length_probe(c):
    where = c.directory("key_length", {"m-m.dat": PROBE_TABLE, "in.txt": PROBE_INPUT})

    def key_length(text):
        c.run(where, ["in.txt", "out.txt", text if isinstance(text, bytes) else text.encode("latin-1")])
        line = (where / "out.txt").read_bytes().decode("latin-1")
        if line == "K" * 12 + "\r\n":
            return None
        value = float(line.split()[-1])
        return 0 if value == 600 else round(value / 6)

    return key_length


def check_number_reading(c):
    key_length = key_length_probe(c)
    names = {"vertical tab": 11, "form feed": 12, "carriage return": 13, "line feed": 10, "tab": 9, "blank": 32}
    # Bytes before a 4 that give the key length 4, apart from the zero and the sign.
    skipped = {byte for byte in range(1, 256)
               if byte not in b"0+" and key_length(bytes([byte]) + b"4") == 4}
    for doc in c.docs:
        rules = paragraph_starting(c.docs[doc], "Numbers")
        if not c.expect(rules, f"{doc} has no paragraph on reading numbers"):
            continue
        before_sign = rules.split("sign")[0]
        documented = set()
        for name in names:  # the longer names first, so "tab" is not found in "vertical tab"
            if re.search(name + "s?", before_sign):
                documented.add(names[name])
                before_sign = re.sub(name + "s?", "", before_sign)
        c.expect(documented == skipped,
                 f"{doc}: a number skips white space {sorted(documented)}; the tool skips {sorted(skipped)}")
        window = re.search(r"At most (\d+) bytes of a number are looked at, counted from its first byte after the"
                           r" white space", rules)
        if c.expect(window, f"{doc} does not state how many bytes of a number are looked at"):
            size = int(window.group(1))
            c.expect(key_length("0" * (size - 1) + "4") == 4 and key_length("0" * size + "4") == 0 and
                     key_length(" \t" * 8 + "0" * (size - 1) + "4") == 4,
                     f"{doc}: the tool does not look at exactly {size} bytes of a number after its white space")
        for text, value in re.findall(r"[(\s]`?([^\s`(]+)`? is (\d+)[,)]", rules):
            c.expect(key_length(text) == int(value), f"{doc}: {text} is {key_length(text)}, not {value}")
        c.expect(re.search(r"Only 19 significant digits are kept.*dropped, not rounded", rules),
                 f"{doc} does not state that only 19 significant digits are kept")
        c.expect(re.search(r"capitals, with the sign", rules), f"{doc} does not state how infinity is written")
        ends = paragraph_starting(c.docs[doc], "The result is rounded") if doc != "README.md" else rules
        c.expect(re.search(r"from 2\^1023 up to below 2\^1024 is cut toward zero.*from 2\^1024 up is infinite.*"
                           r"1e400.* is infinity.*below 2\^-1074.* is zero", ends),
                 f"{doc} does not state the ends of the double range (2^1023, 2^1024, 1e400, 2^-1074)")

    for text, expected in (("4", 4), ("4.9", 4), ("4 bytes", 4), ("+4", 4), ("0004", 4), ("1e1", 10),
                           ("1E+01", 10), ("abc", 0), ("0", 0), ("-3", 0), ("INF", 0), ("+inf", 0), ("+NAN", 0),
                           ("-INF", 0), ("-4294967292", 0), ("+INF", None), ("1e400", None), ("4294967300", None)):
        taken = key_length(text)
        c.expect(taken == expected, f"the key length {text!r} is taken as {taken}, not {expected}")
    for doc, pattern in (("README.md", r"so `4`, `4.9` and `4 bytes` all mean 4"),
                         ("docs/annotate.1", r'so 4, 4.9 and "4 bytes" all mean 4')):
        c.stated(doc, pattern, "how a key length is read")
    for doc in c.docs:
        c.stated(doc, r"Text without a number, `?0`? or a negative number give an empty key",
                 "what gives an empty key")
        c.stated(doc, r"beyond the 32-bit range is held to that range", "the key length's range")

    # The double that the reader makes: the 19 digits, the ends of the range.
    below_largest = DOUBLE_MAX - 1
    for text, bits in (("9007199254740993.0009", 0x4340000000000000),  # the 20th digit dropped: a tie, to even
                       ("9007199254740993.001", 0x4340000000000001),
                       ("0.1", 0x3FB999999999999A),
                       ("1.7976931348623157e308", below_largest),  # cut toward zero, not to the nearest
                       ("1.7976931348623159e308", DOUBLE_MAX),  # just under 2^1024
                       ("-1.7976931348623159e308", DOUBLE_MAX | 1 << 63),
                       ("1.797693134862316e308", INFINITY),  # 2^1024 and above
                       ("1e400", INFINITY),
                       ("+INF", INFINITY), ("-INF", INFINITY | 1 << 63), ("INF", 0), ("+inf", 0),
                       ("5e-324", 1), ("3e-324", 0)):
        read = c.read_number(text)[0]
        c.expect(read == bits, f"the number reader makes {read:016x} of {text}, not {bits:016x}")
    nan = c.read_number("+NAN", "-NAN")
    c.expect(all(bits & 0x7FF0000000000000 == INFINITY and bits & 0xFFFFFFFFFFFFF for bits in nan),
             "+NAN and -NAN are not read as not-a-number")


def table_line(key, rate, amount):
    return key.ljust(23).encode() + rate.encode().rjust(2) + b"  " + amount.encode().rjust(12) + b"\n"


def check_value_text(c):
    cases = {"V08": ("10", "0.3333333333"), "V025": ("01", "1.0416666667"), "VMAX": ("24", "5.9076797e37"),
             "VINF": ("05", "1e400"), "VNEG": ("-3", "1e400"), "V1024": ("05", "1.797694e308"),
             "V99": ("99", "999999999999")}
    table = b"".join(table_line(key, *fields) for key, fields in cases.items())
    where = c.directory("values", {"m-m.dat": table, "in.txt": b"".join(k.encode() + b" x\n" for k in cases)})
    c.run(where, ["in.txt", "out.txt", "4"])
    got = {key: text for key, _, text in (line.partition(" x ") for line in lines_of((where / "out.txt").read_bytes()))}
    largest = {doc: c.stated(doc, r"largest value is (\d+\.\d)", "the largest value") for doc in c.docs}
    for key, expected in (("V08", " 0.8"), ("V025", " 0.2"), ("VINF", "+INF"), ("VNEG", "-INF"),
                          ("V1024", "+INF"), ("V99", "23760000253952.0")):
        c.expect(got.get(key) == expected, f"{key}: the tool writes {got.get(key)!r}, not {expected!r}")
    for doc, found in largest.items():
        if found:
            c.expect(got.get("VMAX") == found.group(1), f"{doc}: the largest value is {got.get('VMAX')}")
        c.stated(doc, r"blank-padded[:,] (so 0.8 is written )?[`\"] 0.8[`\"]; ties go to the even digit: 0.25 gives "
                      r"[`\"] 0.2[`\"]", "the value text's padding and ties")
        c.stated(doc, r"rate 99 with amount 999999999999 gives 23760000253952.0", "the rounding example")


def peak_memory(c, where, arguments):
    """The tool's peak resident set in bytes, as GNU time reports it: a child
    of this process would count this process's memory as its own."""
    process = subprocess.run(["/usr/bin/time", "-f", "%M", c.tool, *arguments], cwd=where,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    c.expect(process.returncode == 0, f"{arguments}: status {process.returncode}")
    return int(process.stderr.split()[-1]) * 1024


def check_memory(c):
    stated = {}
    for doc in c.docs:
        c.stated(doc, r"Memory is the blocks plus the key", "that memory is the blocks plus the key")
        stated[doc] = c.stated(doc, r"(?i)keylen`? (?:of )?1e10 on a (\d+) MB line takes about (\d+) MB",
                               "what a long key costs")
    sizes = {int(found.group(1)) for found in stated.values() if found} or {100}
    for size in sizes:
        where = c.directory(f"memory{size}", {"m-m.dat": (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()})
        with open(where / "in.txt", "wb") as file:
            file.write(b"A001" + b"x" * (size * 1000 * 1000 - 5) + b"\n")
        short_key = peak_memory(c, where, ["in.txt", "out.txt", "4"])
        c.expect(short_key < 4 * MIB, f"a {size} MB line with key length 4 takes {short_key} bytes")
        long_key = peak_memory(c, where, ["in.txt", "out.txt", "1e10"])
        for doc, found in stated.items():
            if found and int(found.group(1)) == size:
                claimed = int(found.group(2)) * 1000 * 1000
                c.expect(abs(long_key - claimed) < claimed / 10,
                         f"{doc}: a {size} MB line with key length 1e10 takes {long_key} bytes, not about {claimed}")
        (where / "in.txt").unlink()
        (where / "out.txt").unlink()


def check_failures(c):
    table = (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()
    lines = (SOURCE_ROOT / "example" / "input.txt").read_bytes().replace(b"\r", b"").rsplit(b"\n", 1)[0] + b"\n"
    for doc in c.docs:
        c.stated(doc, r"correct prefix", "that a failure leaves a correct prefix")
        c.stated(doc, r"failed write.*?inside a line", "that a failed write ends the output inside a line")
        c.stated(doc, r"Out of memory.*?beginning of the long line", "what running out of memory leaves")
        c.stated(doc, r"failed read of the input.*?dropped", "what a failed read of the input leaves")
        c.stated(doc, r"signal.*?may end inside a line", "what a signal leaves")

    # A full disk, as the file-size limit shows it.
    where = c.directory("write_fails", {"m-m.dat": table, "in.txt": lines * 5000})
    whole = c.run(where, ["in.txt", "whole.txt", "4"])
    limit = 100000
    cut = c.run(where, ["in.txt", "out.txt", "4"], limits=[(resource.RLIMIT_FSIZE, limit)])
    output = (where / "out.txt").read_bytes()
    c.expect(whole.returncode == 0 and cut.returncode == 2, "a failed write does not end with status 2")
    c.expect(len(output) == limit and output == (where / "whole.txt").read_bytes()[:limit]
             and not output.endswith(b"\n"),
             "a failed write does not leave a correct prefix that ends inside a line")

    # Out of memory: the key of a long line does not fit.
    where = c.directory("memory_fails", {"m-m.dat": table})
    long_line = b"A001" + b"x" * (96 * MIB) + b"\n"
    (where / "in.txt").write_bytes(lines + long_line + lines)
    process = c.run(where, ["in.txt", "out.txt", "2147483647"], limits=[(resource.RLIMIT_AS, 64 * MIB)])
    output = (where / "out.txt").read_bytes()
    finished = lines.replace(b"\n", b"\r\n")
    rest = output[len(finished):]
    c.expect(process.returncode == 2 and process.stderr == b"annotate: out of memory\r\n",
             f"out of memory ends with status {process.returncode} and {process.stderr!r}")
    c.expect(output.startswith(finished) and 0 < len(rest) < len(long_line) and long_line.startswith(rest),
             f"out of memory does not leave the finished lines and the beginning of the long line: "
             f"{output[:len(finished) + 8]!r}..., {len(output)} bytes")
    (where / "in.txt").unlink()
    (where / "out.txt").unlink()

    # A signal in the middle of a run: a slow table, the matching line at its end.
    slow_table = b"".join(table_line(f"Q{i:04}", "01", "1") for i in range(3000)) + table_line("ZZZZ", "25", "1")
    where = c.directory("signal", {"m-m.dat": slow_table, "in.txt": b"ZZZZ x\n" * 50000})
    process = subprocess.Popen([c.tool, "in.txt", "out.txt", "4"], cwd=where, stderr=subprocess.PIPE)
    time.sleep(0.5)
    process.send_signal(signal.SIGTERM)
    _, errors = process.communicate()
    output = (where / "out.txt").read_bytes()
    c.expect(process.returncode in (-signal.SIGTERM, 0) and errors == b"",
             f"SIGTERM ends the tool with {process.returncode} and {errors!r}")
    c.expect(output == (b"ZZZZ x  6.0\r\n" * 50000)[:len(output)], "SIGTERM leaves no correct prefix")


def check_messages(c):
    table = (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()
    where = c.directory("messages", {"in.txt": b"A001 x\n"})
    c.run(where, ["in.txt", "out.txt", "4"])
    c.run(where, ["missing.txt", "out.txt", "4"])
    (where / "m-m.dat").write_bytes(table)
    c.run(where, ["in.txt", "in.txt", "4"])
    c.run(where, ["in.txt", "m-m.dat", "4"])
    c.run(where, [".", "out.txt", "4"])
    c.run(where, ["in.txt", "out.txt", "4"], limits=[(resource.RLIMIT_FSIZE, 0)])
    # "appending" (>>): the output is emptied all the same.
    with open(where / "appended.txt", "wb") as file:
        file.write(b"old\n")
    with open(where / "appended.txt", "ab") as file:
        c.run(where, ["in.txt", "/dev/stdout", "4"], stdout=file)
    c.expect((where / "appended.txt").read_bytes() == b"A001 x 1200.0\r\n",
             "/dev/stdout opened for appending is not emptied")
    c.stated("docs/annotate.1", r"even one that the shell opened for appending", "what /dev/stdout does")
    pattern = (r"annotate: (?:cannot (?:open|read|create|write|close) (?:input|output|reference) file '[^']*': "
               r"[^`\n]*[^`\s]|out of memory)")
    for doc, text in c.docs.items():
        quoted = set(re.findall(pattern, text))
        c.expect(quoted, f"{doc} quotes no message")
        for message in sorted(quoted - c.messages_seen):
            c.fail(f"{doc} quotes a message that the tool does not write: {message}")

    readme_statuses = {int(s) for s in re.findall(r"^\| (\d+) \|", c.readme, re.M)}
    manual_statuses = set()
    section = re.search(r"^EXIT STATUS\n(.*?)^\S", c.manual, re.S | re.M)
    if section:
        manual_statuses = {int(s) for s in re.findall(r"^\s+(\d+)\s{2,}\S", section.group(1), re.M)}
    for doc, statuses in (("README.md", readme_statuses), ("docs/annotate.1", manual_statuses)):
        c.expect(statuses == {0, 1, 2}, f"{doc} lists the exit statuses {sorted(statuses)}")
        c.stated(doc, r"(?:\| 2 \||\b2) [^|]*?or the memory ran out", "that running out of memory gives status 2")
    c.expect({0, 1, 2} <= c.statuses_seen, f"the tool was seen to end with {sorted(c.statuses_seen)}")


def check_overlay(c):
    """The same-file check cannot see a file through an overlay's lower directory."""
    for doc in c.docs:
        c.stated(doc, r"lower directory of an overlay.*?annotate in.txt lower/in.txt 4`? run in the merged view is "
                      r"not refused", "what the same-file check cannot see on an overlay")
    if os.geteuid() != 0:
        print("  (not root: the overlay is not mounted)")
        return
    base = c.directory("overlay")
    for name in ("lower", "upper", "work", "merged"):
        (base / name).mkdir()
    (base / "lower" / "in.txt").write_bytes(b"A001 x\n")
    (base / "lower" / "m-m.dat").write_bytes((SOURCE_ROOT / "example" / "m-m.dat").read_bytes())
    options = f"lowerdir={base}/lower,upperdir={base}/upper,workdir={base}/work"
    if subprocess.run(["mount", "-t", "overlay", "overlay", "-o", options, str(base / "merged")],
                      capture_output=True).returncode != 0:
        print("  (an overlay cannot be mounted here: its check is skipped)")
        return
    try:
        process = c.run(base / "merged", ["in.txt", str(base / "lower" / "in.txt"), "4"])
        c.expect(process.returncode == 0 and (base / "lower" / "in.txt").read_bytes() == b"",
                 "the docs say that an overlay's lower directory is not refused, but the tool refused it")
    finally:
        subprocess.run(["umount", str(base / "merged")], check=True)


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    docs_root = Path(sys.argv[3]) if len(sys.argv) == 4 else SOURCE_ROOT
    c = Checker(sys.argv[1], sys.argv[2], docs_root)
    try:
        for check in (check_example, check_missing_arguments, check_number_reading, check_value_text,
                      check_memory, check_failures, check_messages, check_overlay):
            print(f"  {check.__name__.removeprefix('check_').replace('_', ' ')}", flush=True)
            check(c)
    finally:
        subprocess.run(["rm", "-rf", str(c.scratch)])
    for failure in c.failures:
        print(f"docs: {failure}", file=sys.stderr)
    if c.failures:
        sys.exit(1)
    print("  the docs say what the tool does")


if __name__ == "__main__":
    main()
