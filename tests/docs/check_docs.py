#!/usr/bin/env python3
"""Checks that the READMEs and the manual pages, English and Japanese, say what
the tool does, through their structure and never through their sentences.

    check_docs.py TOOL NUMBER_PROBE [DOCS_ROOT]

What it reads in each document:

- code blocks: the example's table, input, command and output against
  example/ and a run of the tool; every CMake preset and script that a code
  block names exists; every message a document quotes is one the tool wrote
  (a manual page may break its line after a backslash, \\e);
- marked lists, which a marker line names (in Markdown the comment
  `<!-- checked: NAME -->` before a table, in a manual page the comment
  `.\\" checked: NAME` before a run of .TP items), each row a table row or a
  .TP item (its tag, then its text); a numbers tag begins with its number:
  - "exit statuses": the first cell of each row is a status; they are 0, 1, 2;
  - "numbers": the first cell of each row is a number the tool's behaviour
    fixes, in this order: the bytes of the missing-arguments message (a row
    that also holds the message; a document may give it in the list below
    instead), the bytes of a number that are looked at, the significant
    digits kept, the largest value;
  - "missing-arguments message": where standard output goes, then the form
    of the message there; the first row's form begins with the bytes the
    message takes in a file or a pipe;
  - "key lengths": the first cell lists KEYLEN texts as a shell takes them
    (in backticks, or in a manual page's tag separated by ", "; quotes are
    the shell's), the second begins with the key length the tool takes from
    each;
- between the languages: the Japanese document keeps the English one's code
  blocks, headings or sections, tables (their shape and every cell of code
  and numbers), marked lists and their tags (a Markdown list's first cells of
  code and numbers); each README pair links each
  other on its first line; no Japanese sentence runs over 150 characters;
- running text: every count of bytes, significant digits, KiB, MiB or MB that a sentence
  states is one the numbers list holds, or a fact written here (a key of two
  kanji, the legacy program's buffers, the tool's block, the memory check's
  figures); every number of four digits or more is one that the document's
  examples, tables or lists show, or one computed here;
- relative links in the Markdown documents lead to files that exist, and a
  link's #anchor to a heading of the Markdown file it names.

What the documents say in their sentences (the white space before a number,
the ends of the double range, the value text, memory, what a failure leaves,
/dev/stdout, the overlay) is checked against the tool itself, with the facts
written here. NUMBER_PROBE prints the bits of the double that the tool's
number reader makes of a text: the ends of the double range do not show in
the tool's single-precision output. DOCS_ROOT (the source tree by default)
holds the READMEs and docs/.
"""

import json
import os
import re
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE_ROOT = Path(__file__).resolve().parents[2]
MIB = 1024 * 1024

# Every document whose facts are checked: its language and kind.
DOCUMENTS = {
    "README.md": ("en", "readme"),
    "docs/annotate.1": ("en", "manual"),
    "README.ja.md": ("ja", "readme"),
    "docs/annotate.ja.1": ("ja", "manual"),
}
# The Japanese document of each English one, kept to the same structure.
TRANSLATIONS = {
    "README.md": "README.ja.md",
    "docs/annotate.1": "docs/annotate.ja.1",
    "docs/development.md": "docs/development.ja.md",
    "docs/scaling.md": "docs/scaling.ja.md",
}
LONGEST_JAPANESE_SENTENCE = 150
MISSING_ARGUMENTS_TEXT = "パラメータが不足しています"
# The legacy program's buffers, which the docs compare the tool with: a line
# is read in pieces of at most 255 bytes, a key is held in 12 bytes.
LEGACY_PIECE_BYTES = 255
LEGACY_KEY_BYTES = 12
RATE_FIELD_BYTES = 2
# The block in which the tool reads its files and writes its output
# (src/textfiles), which the docs name where they say what a failure leaves.
BLOCK_KIB = 64
# A line of 100 MB with KEYLEN 1e10 takes about 137 MB of peak resident set (check_memory).
MEMORY_LINE_MB = 100
MEMORY_LONG_KEY_MB = 137
# GNU parallel's --pipe cuts its input into blocks of 1 MiB by default (its 1M).
PARALLEL_BLOCK_MIB = 1


class Checker:
    def __init__(self, tool, probe, docs_root):
        self.tool = str(Path(tool).resolve())
        self.probe = str(Path(probe).resolve())
        self.failures = []
        self.messages_seen = set()
        self.statuses_seen = set()
        self.scratch = Path(tempfile.mkdtemp(prefix="check_docs."))
        self.root = docs_root
        self.sources = {doc: (docs_root / doc).read_text(encoding="utf-8")
                        for doc in {*DOCUMENTS, *TRANSLATIONS, *TRANSLATIONS.values()}}
        self.marked = {doc: marked_lists(doc, self.sources[doc]) for doc in DOCUMENTS}
        self.blocks = {doc: code_blocks(doc, self.sources[doc]) for doc in self.sources}

    def fail(self, text):
        self.failures.append(text)

    def expect(self, condition, text):
        if not condition:
            self.fail(text)
        return condition

    def rows(self, doc, name):
        """The rows of the doc's marked list of that name; a failure when it has none."""
        rows = self.marked[doc].get(name)
        self.expect(rows, f'{doc} has no marked list "{name}"')
        return rows or []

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


# Reading the documents.

ROFF_ESCAPES = {r"\-": "-", r"\(dq": '"', r"\(aq": "'", r"\(ga": "`", r"\e": "\\", r"\ ": " ", r"\&": "",
                r"\c": "", r"\%": "", r"\~": " ", r"\:": "", r"\(mu": "×", r"\(ha": "^", r"\(ti": "~", r"\(bu": "•", r"\(em": "—", r"\|": "", r"\)": ""}
FONT_MACROS = ("B", "I", "R", "BR", "RB", "BI", "IB", "IR", "RI", "SM", "SB")


def roff_text(lines):
    """The text that roff lines show: font macros and escapes resolved, lines
    joined by blanks (none between two Japanese characters)."""
    shown = []
    for line in lines:
        macro = re.match(r"^\.(\w+)\s*(.*)$", line)
        if macro and macro.group(1) in FONT_MACROS:
            arguments = [found.group(1) if found.group(1) is not None else found.group(2)
                         for found in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', macro.group(2))]
            line = (" " if len(macro.group(1)) == 1 else "").join(arguments)
        elif line.startswith((".", "'")):
            continue
        shown.append(roff_escapes(line))
    return flattened("\n".join(shown))


def roff_escapes(line):
    """A roff line with its font changes and escapes resolved."""
    line = re.sub(r"\\f(?:\[[^]]*\]|\(..|.)", "", line)
    line = re.sub(r"\\\[u([0-9A-Fa-f]{4,5})\]", lambda found: chr(int(found.group(1), 16)), line)
    for escape, plain in ROFF_ESCAPES.items():
        line = line.replace(escape, plain)
    return line


def flattened(text):
    """Text with each run of white space a blank, none where a line break
    falls between two Japanese characters: Japanese has no blanks between words."""
    text = re.sub(r"(?<=[^\x00-\x7f])[ \t]*\n[ \t]*(?=[^\x00-\x7f])", "", text)
    return " ".join(text.split())


def is_manual(doc):
    return doc.endswith((".1", ".ja.1"))


def code_blocks(doc, source):
    """The code blocks of a document, each a list of lines: a manual page's
    .EX blocks as they show, a Markdown text's indented blocks (the indented
    lines that continue a list item are not code)."""
    if is_manual(doc):
        return [[roff_escapes(line) for line in block.splitlines()]
                for block in re.findall(r"^\.EX\n(.*?)^\.EE", source, re.S | re.M)]
    blocks, block, previous = [], None, ""
    for line in source.splitlines():
        if line.startswith("    ") and (block is not None or not previous.strip()):
            if block is None:
                block = []
                blocks.append(block)
            block.append(line[4:])
        elif block is not None and not line.strip():
            block.append("")
        else:
            block = None
        previous = line
    return ["\n".join(block).strip("\n").splitlines() for block in blocks]


def table_rows(lines):
    """The rows of the Markdown table at the start of lines, each a list of
    cells, the header row first and the separator left out."""
    rows = []
    for line in lines:
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not all(re.fullmatch(r":?-+:?", cell) for cell in cells):
            rows.append(cells)
    return rows


def markdown_tables(source):
    """Every Markdown table of a text, each a list of rows."""
    lines = source.splitlines()
    return [table_rows(lines[index:]) for index, line in enumerate(lines)
            if line.startswith("|") and (index == 0 or not lines[index - 1].startswith("|"))]


def manual_items(lines):
    """The .TP items at the start of lines, each [tag, text], until the first
    request that is not part of one."""
    items, index = [], 0
    while index < len(lines) and lines[index].strip() == ".TP":
        tag = lines[index + 1]
        body = []
        index += 2
        while index < len(lines) and not re.match(r"^\.(TP|PP|SH|SS|RS|RE|IP|EX|EE|\\\")", lines[index]):
            body.append(lines[index])
            index += 1
        items.append([roff_text([tag]), roff_text(body)])
    return items


def marked_lists(doc, source):
    """The doc's marked lists by name: a Markdown table's rows without the
    header, a manual page's .TP items."""
    lines = source.splitlines()
    found = {}
    for index, line in enumerate(lines):
        marker = re.fullmatch(r'<!-- checked: (.+) -->|\.\\" checked: (.+)', line.strip())
        if marker:
            name = marker.group(1) or marker.group(2)
            found[name] = manual_items(lines[index + 1:]) if is_manual(doc) else table_rows(lines[index + 1:])[1:]
    return found


def lines_of(data):
    """The lines of an output, CR LF ends taken off."""
    return data.decode("latin-1").removesuffix("\r\n").split("\r\n")


def code_spans(cell):
    return re.findall(r"`([^`]+)`", cell)


def leading_number(cell):
    """The number a cell begins with, its backticks taken off."""
    found = re.match(r"\s*`?([-+]?\d+(?:\.\d+)?)", cell)
    return found.group(1) if found else None


# The checks.

def check_example(c):
    """The example's table, input, command and output, in each document's code
    blocks in this order, against example/."""
    example = SOURCE_ROOT / "example"
    table = (example / "m-m.dat").read_bytes()
    given = (example / "input.txt").read_bytes()
    expected = (example / "expected_output.txt").read_bytes()
    c.expect(expected.endswith(b"\r\n") and expected.count(b"\n") == expected.count(b"\r\n"),
             "example/expected_output.txt does not have CR LF line ends throughout")
    c.expect(not given.endswith(b"\n"), "example/input.txt ends in a line feed, the docs say it does not")
    for doc in DOCUMENTS:
        blocks = c.blocks[doc]
        shown = [index for index, block in enumerate(blocks) if block == table.decode("latin-1").splitlines()]
        if not c.expect(shown, f"{doc}: no code block shows example/m-m.dat"):
            continue
        following = blocks[shown[0] + 1:]
        if not c.expect(following and following[0] == given.decode("latin-1").splitlines(),
                        f"{doc}: the code block after the example table is not example/input.txt"):
            continue
        following = following[1:]
        if not c.expect(len(following) >= 2 and len(following[0]) == 1 and following[0][0].startswith("annotate "),
                        f"{doc}: the example shows no command after its table"):
            continue
        command = following[0][0]
        arguments = command.split()[1:]
        where = c.directory(f"example-{doc.replace('/', '-')}", {"m-m.dat": table, "input.txt": given})
        process = c.run(where, arguments)
        c.expect(process.returncode == 0, f"{doc}: the example command {command} ends with {process.returncode}")
        output = where / arguments[1] if len(arguments) == 3 else None
        c.expect(output and output.exists() and output.read_bytes() == expected,
                 f"{doc}: its example command {command} does not write example/expected_output.txt")
        c.expect(following[1] == lines_of(expected),
                 f"{doc}: the example output is not what the tool writes for example/")


def presets():
    presets = json.loads((SOURCE_ROOT / "CMakePresets.json").read_text())
    return {kind: {preset["name"] for preset in presets.get(f"{kind}Presets", [])}
            for kind in ("configure", "build", "test")}


def check_commands(c):
    """The presets and the scripts of the repository that code blocks name exist."""
    known = presets()
    for doc, blocks in c.blocks.items():
        for line in (line for block in blocks for line in block):
            for step in re.split(r"&&|;|\|", line):
                words = step.replace("(", " ").replace(")", " ").split()
                if "--preset" in words and words.index("--preset") + 1 < len(words):
                    name = words[words.index("--preset") + 1]
                    kind = "build" if "--build" in words else "test" if "ctest" in words else "configure"
                    c.expect(name in known[kind], f"{doc}: `{step.strip()}` names no {kind} preset")
                for word in words:
                    if re.fullmatch(r"(?:\./)?(?:\.ci|tests|bench)/[\w./-]+", word):
                        c.expect((SOURCE_ROOT / word).exists(), f"{doc}: `{step.strip()}` names {word}, which is not there")


def heading_anchors(source):
    """The anchors of a Markdown text's headings, as GitHub makes them: the
    text in lower case, punctuation dropped, each blank a hyphen; a repeated
    one numbered."""
    anchors, seen = set(), {}
    for heading in re.findall(r"^#+ (.*)$", source, re.M):
        anchor = re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
        count = seen.get(anchor, 0)
        seen[anchor] = count + 1
        anchors.add(anchor if count == 0 else f"{anchor}-{count}")
    return anchors


def check_links(c):
    """Relative links of the Markdown documents lead to files, and their
    anchors to headings of the Markdown files they name."""
    for path in [c.root / "README.md", c.root / "README.ja.md", *sorted((c.root / "docs").glob("*.md"))]:
        source = path.read_text(encoding="utf-8")
        for target, anchor in re.findall(r"\]\(([^)#\s]*)(?:#([^)\s]*))?\)", source):
            if re.match(r"\w+:", target):
                continue
            linked = path.parent / target if target else path
            where = path.relative_to(c.root)
            if not c.expect(linked.exists(), f"{where} links to {target}, which is not there"):
                continue
            if anchor and linked.suffix == ".md":
                c.expect(anchor in heading_anchors(linked.read_text(encoding="utf-8")),
                         f"{where} links to {target or path.name}#{anchor}, which is no heading there")


def numbers(c, doc):
    """The doc's fixed numbers: number window, digits, largest value; and
    the row of the message's bytes where the list holds one."""
    rows = c.rows(doc, "numbers")
    message_row = rows[0] if rows and MISSING_ARGUMENTS_TEXT in " ".join(rows[0]) else None
    values = [leading_number(row[0]) if row else None for row in rows[1 if message_row else 0:]]
    if not c.expect(len(values) == 3 and None not in values,
                    f"{doc}: its numbers list holds {values}, not the number window, the digits and the "
                    "largest value (after the message bytes, if it gives them)"):
        return None
    return values, message_row


def message_bytes_stated(c, doc):
    """The bytes of the missing-arguments message that the doc states: in its
    numbers list, or in its list of where the message goes."""
    found = numbers(c, doc)
    if found and found[1]:
        return leading_number(found[1][0])
    rows = c.marked[doc].get("missing-arguments message")
    c.expect(rows, f'{doc} gives the bytes of the missing-arguments message in no marked list')
    return leading_number(rows[0][1]) if rows and len(rows[0]) > 1 else None


def check_missing_arguments(c):
    where = c.directory("missing_arguments")
    process = c.run(where, ["input.txt", "output.txt"])
    c.expect(process.returncode == 1, f"two arguments end with {process.returncode}, not 1")
    c.expect(not any(where.iterdir()), "two arguments touched a file")
    c.expect(process.stdout == MISSING_ARGUMENTS_TEXT.encode("shift_jis") + b"\r\n",
             f"the missing-arguments message is {process.stdout!r}")
    c.expect(c.run(where, ["a", "b", "4", "d"]).stdout == process.stdout,
             "four arguments do not give the missing-arguments message")
    for doc in DOCUMENTS:
        size = message_bytes_stated(c, doc)
        c.expect(size is not None and int(size) == len(process.stdout),
                 f"{doc}: the missing-arguments message is {len(process.stdout)} bytes, not {size}")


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
        c.run(where, ["in.txt", "out.txt", text if isinstance(text, bytes) else text.encode("utf-8")])
        line = (where / "out.txt").read_bytes().decode("latin-1")
        if line == "K" * 12 + "\r\n":
            return None
        value = float(line.split()[-1])
        return 0 if value == 600 else round(value / 6)

    return key_length


def shell_word(text):
    """The one argument a shell makes of a text, its quotes taken off; None
    when it makes more or fewer."""
    try:
        words = shlex.split(text)
    except ValueError:
        return None
    return words[0] if len(words) == 1 else None


def key_length_forms(doc, row):
    """The KEYLEN texts of a row of the key-length list, as the tool gets
    them, and the key length it gives."""
    if is_manual(doc):
        # A tag's forms are separated by ", " (by "、" in Japanese, where a comma
        # inside a form would read as one); a quoted one is taken as a shell takes it.
        forms = [shell_word(form) if re.search(r"[\"']", form) else form for form in re.split(r", |、", row[0])]
        return forms, leading_number(row[1])
    forms = code_spans(row[0])
    return [shell_word(form) for form in forms], leading_number(row[1]) if len(row) > 1 else None


def check_number_reading(c):
    key_length = key_length_probe(c)
    # The white space before a number that the docs name: tab, line feed,
    # vertical tab, form feed, carriage return, blank.
    skipped = {byte for byte in range(1, 256) if byte not in b"0+" and key_length(bytes([byte]) + b"4") == 4}
    c.expect(skipped == {9, 10, 11, 12, 13, 32}, f"a number skips the bytes {sorted(skipped)} before it")

    for doc in DOCUMENTS:
        found = numbers(c, doc)
        if found:
            (window, digits, _), _ = found
            size = int(window)
            c.expect(key_length("0" * (size - 1) + "4") == 4 and key_length("0" * size + "4") == 0 and
                     key_length(" \t" * 8 + "0" * (size - 1) + "4") == 4,
                     f"{doc}: the tool does not look at exactly {size} bytes of a number after its white space")
            # 2^53 + 1 lies halfway between two doubles: a 1 in the last kept
            # digit rounds it up, one digit further it is dropped and the tie
            # goes to even.
            kept = int(digits)
            halfway = "9007199254740993"
            if c.expect(kept > len(halfway), f"{doc}: {kept} significant digits"):
                up, tie = c.read_number(halfway + "." + "0" * (kept - len(halfway) - 1) + "1",
                                        halfway + "." + "0" * (kept - len(halfway)) + "1")
                c.expect(up == 0x4340000000000001 and tie == 0x4340000000000000,
                         f"{doc}: the number reader does not keep exactly {kept} significant digits")
        forms = {}
        for row in c.rows(doc, "key lengths"):
            texts, taken = key_length_forms(doc, row)
            c.expect(texts and taken is not None and None not in texts,
                     f"{doc}: a row of its key-length list reads {row}, and a shell makes {texts} of it")
            for text in filter(None, texts):
                forms[text] = int(taken) if taken is not None else None
        for text, stated in forms.items():
            taken = key_length(text)
            expected = None if stated is not None and stated > len(PROBE_INPUT) else stated
            c.expect(taken == expected, f"{doc}: the key length {text!r} is taken as {taken}, not {stated}")
        c.expect({0, 4, 2147483647} <= set(forms.values()),
                 f"{doc}: its key-length list does not show the empty key, a plain one and the largest")

    # The double that the reader makes: the ends of the range.
    double_max, infinity = 0x7FEFFFFFFFFFFFFF, 0x7FF0000000000000
    for text, bits in (("0.1", 0x3FB999999999999A),
                       ("1.7976931348623157e308", double_max - 1),  # cut toward zero, not to the nearest
                       ("1.7976931348623159e308", double_max),  # just under 2^1024
                       ("-1.7976931348623159e308", double_max | 1 << 63),
                       ("1.797693134862316e308", infinity),  # 2^1024 and above
                       ("1e400", infinity),
                       ("+INF", infinity), ("-INF", infinity | 1 << 63), ("INF", 0), ("+inf", 0),
                       ("5e-324", 1), ("3e-324", 0)):
        read = c.read_number(text)[0]
        c.expect(read == bits, f"the number reader makes {read:016x} of {text}, not {bits:016x}")
    nan = c.read_number("+NAN", "-NAN")
    c.expect(all(bits & infinity == infinity and bits & 0xFFFFFFFFFFFFF for bits in nan),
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
    for key, expected in (("V08", " 0.8"), ("V025", " 0.2"), ("VINF", "+INF"), ("VNEG", "-INF"),
                          ("V1024", "+INF"), ("V99", "23760000253952.0")):
        c.expect(got.get(key) == expected, f"{key}: the tool writes {got.get(key)!r}, not {expected!r}")
    for doc in DOCUMENTS:
        found = numbers(c, doc)
        if found:
            (*_, largest), _ = found
            c.expect(got.get("VMAX") == largest, f"{doc}: the largest value is {got.get('VMAX')}, not {largest}")


def peak_memory(c, where, arguments):
    """The tool's peak resident set in bytes, as GNU time reports it: a child
    of this process would count this process's memory as its own."""
    process = subprocess.run(["/usr/bin/time", "-f", "%M", c.tool, *arguments], cwd=where,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    c.expect(process.returncode == 0, f"{arguments}: status {process.returncode}")
    return int(process.stderr.split()[-1]) * 1024


def check_memory(c):
    """A short key costs nothing on a long line; KEYLEN 1e10 on a 100 MB line about 137 MB."""
    size = MEMORY_LINE_MB
    where = c.directory("memory", {"m-m.dat": (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()})
    with open(where / "in.txt", "wb") as file:
        file.write(b"A001" + b"x" * (size * 1000 * 1000 - 5) + b"\n")
    short_key = peak_memory(c, where, ["in.txt", "out.txt", "4"])
    c.expect(short_key < 4 * MIB, f"a {size} MB line with key length 4 takes {short_key} bytes")
    long_key = peak_memory(c, where, ["in.txt", "out.txt", "1e10"])
    claimed = MEMORY_LONG_KEY_MB * 1000 * 1000
    c.expect(abs(long_key - claimed) < claimed / 10,
             f"a {size} MB line with key length 1e10 takes {long_key} bytes, not about {claimed}")
    (where / "in.txt").unlink()
    (where / "out.txt").unlink()


def check_failures(c):
    table = (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()
    lines = (SOURCE_ROOT / "example" / "input.txt").read_bytes().replace(b"\r", b"").rsplit(b"\n", 1)[0] + b"\n"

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


# A message as the documents quote it.
MESSAGE = (r"annotate: (?:cannot (?:open|read|create|write|close) (?:input|output|reference) file '[^']*': "
           r"[^`\n]*[^`\s]|out of memory)")


def check_messages(c):
    table = (SOURCE_ROOT / "example" / "m-m.dat").read_bytes()
    where = c.directory("messages", {"in.txt": b"A001 x\n"})
    c.run(where, ["in.txt", "out.txt", "4"])
    c.run(where, ["missing.txt", "out.txt", "4"])
    (where / "m-m.dat").write_bytes(table)
    c.run(where, ["in.txt", "in.txt", "4"])
    c.run(where, ["in.txt", "m-m.dat", "4"])
    c.run(where, [".", "out.txt", "4"])
    (where / "d").mkdir()
    c.run(where, ["in.txt", "d", "4"])
    c.run(where, ["in.txt", "out.txt", "4"], limits=[(resource.RLIMIT_FSIZE, 0)])
    # /dev/stdout that the shell opened for appending (>>) is emptied all the same.
    with open(where / "appended.txt", "wb") as file:
        file.write(b"old\n")
    with open(where / "appended.txt", "ab") as file:
        c.run(where, ["in.txt", "/dev/stdout", "4"], stdout=file)
    c.expect((where / "appended.txt").read_bytes() == b"A001 x 1200.0\r\n",
             "/dev/stdout opened for appending is not emptied")
    # A mistyped or full-width key length is text without a number: an empty key, status 0.
    for text in ("４", "four"):
        process = c.run(where, ["in.txt", "out.txt", text])
        c.expect(process.returncode == 0 and (where / "out.txt").read_bytes() == b"A001 x 1200.0\r\n"
                 and (where / "m-m.dat").read_bytes().startswith(b"A001"),
                 f"the key length {text} does not give the first table line's value with status 0")
    tool_bytes = Path(c.tool).read_bytes()
    for doc in DOCUMENTS:
        # A manual page shows a long message as lines that end in a backslash
        # (\e), each continued on the next.
        source = re.sub(r" \\e\n", " ", c.sources[doc]) if is_manual(doc) else c.sources[doc]
        lines = source.splitlines()
        quoted = {message for line in (map(roff_escapes, lines) if is_manual(doc) else lines)
                  for message in re.findall(MESSAGE, line)}
        c.expect(quoted, f"{doc} quotes no message")
        for message in sorted(quoted - c.messages_seen):
            # A refusal that the check cannot bring about here (a block device
            # that holds a file system) is one whose reason the tool holds.
            reason = message.partition("': ")[2].encode()
            if not (message.startswith("annotate: cannot create output file '") and reason in tool_bytes):
                c.fail(f"{doc} quotes a message that the tool does not write: {message}")

    for doc in DOCUMENTS:
        statuses = [leading_number(row[0]) for row in c.rows(doc, "exit statuses")]
        c.expect(statuses == ["0", "1", "2"], f"{doc} lists the exit statuses {statuses}")
    c.expect({0, 1, 2} <= c.statuses_seen, f"the tool was seen to end with {sorted(c.statuses_seen)}")


def check_overlay(c):
    """The same-file check cannot see a file through an overlay's lower directory."""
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


def language_neutral(cell):
    """A table cell of code and numbers only, the same in every language."""
    return re.fullmatch(r"(?:`[^`]*`|[\d\s.,:;()+\-−–/x^%])*", cell) is not None


def manual_structure(source):
    """A manual page's title fields but the last, and its sequence of sections."""
    title = re.search(r"^\.TH (.*)$", source, re.M)
    fields = re.findall(r'"[^"]*"|\S+', title.group(1)) if title else []
    return fields[:2], re.findall(r"^\.(SH|SS)\b", source, re.M)


def manual_tag(name, tag):
    """What a manual page's tag keeps in every language: a key-length or exit
    status tag as it is; a numbers tag its number, the words after it the
    language's own; a tag of words (where the message goes) nothing."""
    if name == "numbers":
        return leading_number(tag)
    if name == "missing-arguments message":
        return "…"
    if name == "key lengths":
        return tag.replace("、", ", ")
    return tag


def check_translations(c):
    """Each Japanese document keeps its English one's code blocks, sections or
    headings, tables and marked lists."""
    for english, japanese in TRANSLATIONS.items():
        blocks = {doc: c.blocks[doc] for doc in (english, japanese)}
        for number, (ours, theirs) in enumerate(zip(blocks[english], blocks[japanese]), 1):
            c.expect(ours == theirs, f"{japanese}: code block {number} is not {english}'s: {theirs[:1]}")
        c.expect(len(blocks[english]) == len(blocks[japanese]),
                 f"{japanese} has {len(blocks[japanese])} code blocks, {english} {len(blocks[english])}")
        sources = [c.sources[doc] for doc in (english, japanese)]
        if is_manual(english):
            (title, sections), (ja_title, ja_sections) = map(manual_structure, sources)
            c.expect(title == ja_title, f"{japanese}: its title line is {ja_title}, {english}'s {title}")
            c.expect(sections == ja_sections, f"{japanese}: its sections are not {english}'s, level for level")
        else:
            first_lines = [source.split("\n", 1)[0] for source in sources]
            c.expect(f"]({Path(japanese).name})" in first_lines[0], f"{english}: its first line does not link to {japanese}")
            c.expect(f"]({Path(english).name})" in first_lines[1], f"{japanese}: its first line does not link to {english}")
            headings = [re.findall(r"^(#+) ", source, re.M) for source in sources]
            c.expect(headings[0] == headings[1], f"{japanese}: its headings are not {english}'s, level for level")
            tables = [markdown_tables(source) for source in sources]
            c.expect(len(tables[0]) == len(tables[1]), f"{japanese} has {len(tables[1])} tables, {english} {len(tables[0])}")
            for number, (ours, theirs) in enumerate(zip(*tables), 1):
                c.expect([len(row) for row in ours] == [len(row) for row in theirs],
                         f"{japanese}: table {number} is not the shape of {english}'s")
                for our_row, their_row in zip(ours[1:], theirs[1:]):
                    for ours_cell, theirs_cell in zip(our_row, their_row):
                        c.expect(not language_neutral(ours_cell) or ours_cell == theirs_cell,
                                 f"{japanese}: table {number} shows {theirs_cell!r} where {english} shows {ours_cell!r}")
        if english in DOCUMENTS:
            c.expect(list(c.marked[english]) == list(c.marked[japanese]),
                     f"{japanese}: its marked lists are {list(c.marked[japanese])}, {english}'s {list(c.marked[english])}")
            for name, rows in c.marked[english].items():
                theirs = c.marked[japanese].get(name, [])
                # A manual page keeps what manual_tag keeps of a tag; in a Markdown table, a
                # first cell of code and numbers does, one of words is the language's own.
                first_cells = [[manual_tag(name, row[0]) if is_manual(english) else
                                row[0] if language_neutral(row[0]) else "…" for row in listed]
                               for listed in (rows, theirs)]
                c.expect(first_cells[0] == first_cells[1],
                         f"{japanese}: its list {name} shows {first_cells[1]}, {english}'s {first_cells[0]}")


def japanese_sentences(doc, source):
    """The sentences of a Japanese document's running text, code blocks and tables left out."""
    if is_manual(doc):
        source = re.sub(r"^\.EX\n.*?^\.EE\n", "", source, flags=re.S | re.M)
        paragraphs = re.split(r"^\.(?:PP|TP|IP|SH|SS|RS|RE)\b.*$", source, flags=re.M)
        texts = [roff_text(paragraph.splitlines()) for paragraph in paragraphs]
    else:
        kept = [line for line in source.splitlines() if not line.startswith(("    ", "|"))]
        texts = [flattened(paragraph) for paragraph in re.split(r"\n\s*\n|\n(?=\s*[-#] )", "\n".join(kept))]
    return [sentence.strip() for text in texts for sentence in re.split(r"(?<=。)", text) if sentence.strip()]


def running_text(doc, source):
    """The running text of a document: its code blocks, tables, marked lists
    and code spans left out, so that what remains is what sentences state."""
    if is_manual(doc):
        source = re.sub(r"^\.EX\n.*?^\.EE\n", "", source, flags=re.S | re.M)
        lines, kept, index = source.splitlines(), [], 0
        while index < len(lines):
            if re.fullmatch(r'\.\\" checked: .+', lines[index].strip()):
                index += 1
                while index < len(lines) and (lines[index].strip() == ".TP" or
                                              not re.match(r"^\.(PP|SH|SS|RS|RE|IP|EX|EE|\\\")", lines[index])):
                    index += 1
                continue
            kept.append(lines[index])
            index += 1
        return roff_text(kept)
    kept = [line for line in source.splitlines() if not line.startswith(("    ", "|", "<!--"))]
    return flattened(re.sub(r"`[^`]*`", " ", "\n".join(kept)))


def stated_numbers(text):
    """The counts that running text states, by unit: (unit, number, the words around it)."""
    units = {"bytes": (r"(\d[\d,]*)[ -]bytes?\b", r"(\d[\d,]*) ?バイト"),
             "significant digits": (r"(\d+) significant digits", r"有効数字 ?(\d+) ?桁"),
             "KiB": (r"(\d+) ?KiB\b",), "MiB": (r"(\d+) ?MiB\b",), "MB": (r"(\d+) ?MB\b",)}
    return [(unit, int(found.group(1).replace(",", "")), text[max(found.start() - 30, 0):found.end() + 10])
            for unit, patterns in units.items() for pattern in patterns for found in re.finditer(pattern, text)]


def check_running_numbers(c):
    """Every byte count and digit count that running text states is one whose
    home is the tool (the numbers list, which the checks above hold against
    it, or a run of the tool) or a fact written here."""
    message_bytes = len(MISSING_ARGUMENTS_TEXT.encode("shift_jis") + b"\r\n")
    two_kanji = "東京"
    facts = {
        "bytes": {
            1: "a line feed counts as one byte of a key",
            message_bytes: "the missing-arguments message, as the tool writes it",
            len(two_kanji.encode("shift_jis")): "a key of two kanji in Shift_JIS",
            len(two_kanji.encode("utf-8")): "a key of two kanji in UTF-8",
            LEGACY_PIECE_BYTES: "the legacy program's pieces of a line",
            LEGACY_PIECE_BYTES - 1: "the line whose line feed fills the legacy program's piece",
            RATE_FIELD_BYTES: "the rate field, byte positions 23 and 24",
            LEGACY_KEY_BYTES: "the legacy program's key buffer, its NUL byte included",
        },
        "significant digits": {},
    }
    for doc in DOCUMENTS:
        found = numbers(c, doc)
        if not found:
            continue
        (window, digits, _), _ = found
        stated = {"bytes": {**facts["bytes"], int(window): "the bytes of a number that are looked at"},
                  "significant digits": {int(digits): "the digits kept",
                                         int(digits) + 1: "the digits after the estimate's correction"},
                  "KiB": {BLOCK_KIB: "the read and write block"},
                  "MiB": {PARALLEL_BLOCK_MIB: "GNU parallel's block",
                          round(MEMORY_LONG_KEY_MB * 1000 * 1000 / MIB): "the long key's memory in MiB"},
                  "MB": {MEMORY_LINE_MB: "the long line", MEMORY_LONG_KEY_MB: "its memory with KEYLEN 1e10"}}
        text = running_text(doc, c.sources[doc])
        for unit, number, words in stated_numbers(text):
            c.expect(number in stated[unit], f"{doc} states {number} {unit}, which the tool does not fix: ...{words}...")
        # A long number in a sentence restates one that a code block, a table
        # or a marked list of the document shows, or one computed here.
        shown = "\n".join(["\n".join(block) for block in c.blocks[doc]] +
                          [" ".join(cell for row in table for cell in row) for table in markdown_tables(c.sources[doc])] +
                          [" ".join(row) for rows in c.marked[doc].values() for row in rows])
        amounts = [float(line[27:39]) for line in (SOURCE_ROOT / "example" / "m-m.dat").read_text().splitlines()]
        computed = {str(99 * 999999999999 * 24 / 100), "1.7976931348623157e308", str(2 ** 31 - 1),
                    *(str(int(amount)) for amount in amounts if amount.is_integer())}
        for found in re.finditer(r"(?<![\w.^-])\d{4,}(?:\.\d+)?(?:e\d+)?(?![\w.]*\d)", text):
            number = found.group(0)
            c.expect(number in computed or re.search(rf"(?<![\w.]){re.escape(number)}(?![\d])", shown),
                     f"{doc} states {number}, which none of its examples, tables or lists shows: "
                     f"...{text[max(found.start() - 30, 0):found.end() + 10]}...")


def check_japanese_sentences(c):
    for doc in TRANSLATIONS.values():
        for sentence in japanese_sentences(doc, c.sources[doc]):
            c.expect(len(sentence) <= LONGEST_JAPANESE_SENTENCE,
                     f"{doc}: a sentence of {len(sentence)} characters: {sentence[:40]}...")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    docs_root = Path(sys.argv[3]) if len(sys.argv) == 4 else SOURCE_ROOT
    c = Checker(sys.argv[1], sys.argv[2], docs_root)
    try:
        for check in (check_example, check_commands, check_links, check_missing_arguments, check_number_reading,
                      check_value_text, check_memory, check_failures, check_messages, check_overlay,
                      check_translations, check_japanese_sentences, check_running_numbers):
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
