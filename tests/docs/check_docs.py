#!/usr/bin/env python3
"""Checks that the READMEs and the manual pages, English and Japanese, say what
the tool does.

    check_docs.py TOOL NUMBER_PROBE [DOCS_ROOT]

Each check takes a statement from the docs (the example sections, the exit
statuses, the quoted messages, the rules of number reading, memory and what a
failure leaves) and runs the tool to see it hold; a statement that a check
looks for and cannot find is a failure too, so that the docs and this check
change together. The same checks run on every document, each with the phrases
of its language (DOCUMENTS, PHRASES), so that the languages cannot drift
apart; the Japanese files also keep the English files' code blocks and
structure. NUMBER_PROBE prints the bits of the double that the tool's number
reader makes of a text: the ends of the double range do not show in the tool's
single-precision output. DOCS_ROOT (the source tree by default) holds the
READMEs and docs/.
"""

import os
import re
import resource
import shlex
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


# Every document that the checks read: its language and kind.
DOCUMENTS = {
    "README.md": ("en", "readme"),
    "docs/annotate.1": ("en", "manual"),
    "README.ja.md": ("ja", "readme"),
    "docs/annotate.ja.1": ("ja", "manual"),
}
# The Japanese document of each English one.
TRANSLATIONS = {"README.md": "README.ja.md", "docs/annotate.1": "docs/annotate.ja.1"}

# How each language words the statements that the checks look for: patterns
# over the flattened text (a manual page as rendered), or over its lines where
# a name says so. A document's own entry (by its name) comes before its
# language's. The groups a check reads are in the same order in every language.
PHRASES = {
    "en": {
        # Example sections, by the lines that introduce the blocks.
        "example command": r"^\s*the command\s*$",
        # Number reading: the paragraph, the white space before the sign.
        "numbers paragraph": "Numbers",
        "before the sign": "sign",
        "white space": {r"vertical tabs?": 11, r"form feeds?": 12, r"carriage returns?": 13, r"line feeds?": 10,
                        r"tabs?": 9, r"blanks?": 32},
        "number window": r"At most (\d+) bytes of a number are looked at, counted from its first byte after the"
                         r" white space",
        "what follows a number": r"[(\s]`?([^\s`(]+)`? is (\d+)[,)]",
        "19 digits": r"Only 19 significant digits are kept.*dropped, not rounded",
        "infinity": r"capitals, with the sign",
        "range ends paragraph": "The result is rounded",
        "range ends": r"from 2\^1023 up to below 2\^1024 is cut toward zero.*from 2\^1024 up is infinite.*"
                      r"1e400.* is infinity.*below 2\^-1074.* is zero",
        "empty key": r"Text without a number, `?0`? or a negative number give an empty key",
        "key length range": r"beyond the 32-bit range is held to that range",
        # The value.
        "largest value": r"largest value is (\d+\.\d)",
        "padding and ties": r"blank-padded[:,] (so 0.8 is written )?[`\"] 0.8[`\"]; ties go to the even digit: "
                            r"0.25 gives [`\"] 0.2[`\"]",
        "rounding example": r"rate 99 with amount 999999999999 gives 23760000253952.0",
        # Memory.
        "memory": r"Memory is the blocks plus the key",
        "long key cost": r"(?i)keylen`? (?:of )?1e10 on a (\d+) MB line takes about (\d+) MB",
        # What a failure leaves.
        "correct prefix": r"correct prefix",
        "failed write": r"failed write.*?inside a line",
        "out of memory": r"Out of memory.*?beginning of the long line",
        "failed read": r"failed read of the input.*?dropped",
        "signal": r"signal.*?may end inside a line",
        # Exit statuses: the manual page's section, the status of running out of memory.
        "exit status section": r"^EXIT STATUS\n(.*?)^\S",
        "out of memory status": r"(?:\| 2 \||\b2) [^|]*?or the memory ran out",
        "overlay": r"lower directory of an overlay.*?annotate in.txt lower/in.txt 4`? run in the merged view is "
                   r"not refused",
    },
    "README.md": {
        "example table": r"^`example/m-m.dat`:$",
        "example output": r"annotated with key length",
        "example key length": r"annotated with key length (\d+)",
        "missing arguments": r'message "([^"]+)" in Shift_JIS with a CR LF \((\d+) bytes\)',
        "key length reading": r"so `4`, `4.9` and `4 bytes` all mean 4",
        "range ends paragraph": None,  # the ends are in the paragraph on numbers
    },
    "docs/annotate.1": {
        "example table": r"With this m-m.dat:",
        "example input": r"and this input.txt",
        "example output": r"writes this output.txt",
        "missing arguments": r'writes the message "([^"]+)".*?legacy program\'s (\d+) bytes',
        "key length reading": r'so 4, 4.9 and "4 bytes" all mean 4',
        "appending": r"even one that the shell opened for appending",
    },
    "ja": {
        "example command": r"^\s*次のコマンドは\s*$",
        "numbers paragraph": "数値",
        "before the sign": "符号",
        "white space": {"垂直タブ": 11, "改ページ": 12, "復帰": 13, "改行": 10, "タブ": 9, "空白": 32},
        "number window": r"数値として見るのは、ホワイトスペースの後の最初のバイトから数えて最大 (\d+) バイトです",
        "what follows a number": r"(?<=[（(、\s])`?([^\s`（(、]+)`? は (\d+)(?=[、）)])",
        "19 digits": r"有効数字は 19 桁だけが使われます.*?丸めずに捨て",
        "infinity": r"大文字で、符号付き",
        "range ends paragraph": "結果は倍精度に丸めます",
        "range ends": r"2\^1023 以上 2\^1024 未満の大きさは 0 の方向に切り捨て.*2\^1024 以上の大きさは無限大.*"
                      r"1e400.*は無限大.*2\^-1074 より小さい大きさは 0",
        "empty key": r"数値のないテキスト、`?0`?、負の数は空のキーになり",
        "key length range": r"32 ビットの範囲を超えるキー長はその範囲に収めます",
        "largest value": r"最大の値は (\d+\.\d)",
        "padding and ties": r'空白で埋め(?:ます: |るので 0\.8 は )[`"] 0\.8[`"].{0,8}ちょうど中間の値は偶数の桁へ: '
                            r'0\.25 は [`"] 0\.2[`"]',
        "rounding example": r"レート 99、金額 999999999999 では 23760000253952.0 になり",
        "memory": r"メモリはブロックとキーの分だけです",
        "long key cost": r"キー長 1e10 で (\d+) MB の行を処理すると約 (\d+) MB を使います",
        "correct prefix": r"正しい先頭部分",
        "failed write": r"書き込みの失敗.*?行の途中",
        "out of memory": r"メモリ不足.*?長い行の先頭部分",
        "failed read": r"入力ファイルの読み込みの失敗.*?捨て",
        "signal": r"シグナル.*?行の途中で終わる",
        "exit status section": r"^終了ステータス\n(.*?)^\S",
        "out of memory status": r"(?:\| 2 \||\b2) [^|]*?またはメモリが足りなくなった",
        "overlay": r"オーバーレイファイルシステムの下位ディレクトリ.*?マージされたビューで `?annotate in.txt "
                   r"lower/in.txt 4`? を実行しても拒否されず",
    },
    "README.ja.md": {
        "example table": r"^`example/m-m.dat`:$",
        "example output": r"をキー長 \d+ で処理すると",
        "example key length": r"をキー長 (\d+) で処理すると",
        "missing arguments": r"メッセージ「([^」]+)」を Shift_JIS と CR LF で（(\d+) バイト）",
        "key length reading": r"`4`、`4\.9`、`4 bytes` はどれも 4 です",
        "range ends paragraph": None,
    },
    "docs/annotate.ja.1": {
        "example table": r"^\s*次の m-m.dat と:",
        "example input": r"最終行に改行のない次の input.txt",
        "example output": r"次の output.txt を書きます",
        "missing arguments": r"メッセージ「([^」]+)」.*?旧プログラムの (\d+) バイト",
        "key length reading": r'4、4\.9、"4 bytes" はどれも 4 です',
        "appending": r"シェルが追記用に開いたもの（>>）でも空にします",
    },
}


class Checker:
    def __init__(self, tool, probe, docs_root):
        self.tool = str(Path(tool).resolve())
        self.probe = str(Path(probe).resolve())
        self.failures = []
        self.messages_seen = set()
        self.statuses_seen = set()
        self.scratch = Path(tempfile.mkdtemp(prefix="check_docs."))
        self.root = docs_root
        self.docs = {doc: (rendered_manual(docs_root / doc) if kind == "manual"
                           else (docs_root / doc).read_text(encoding="utf-8"))
                     for doc, (_, kind) in DOCUMENTS.items()}
        # The same, each run of white space a blank: a statement may be wrapped anywhere.
        self.flat = {doc: flattened(text) for doc, text in self.docs.items()}

    def fail(self, text):
        self.failures.append(text)

    def expect(self, condition, text):
        if not condition:
            self.fail(text)
        return condition

    def phrase(self, doc, name):
        """The doc's pattern for a statement: its own, else its language's."""
        language, _ = DOCUMENTS[doc]
        return PHRASES[doc][name] if name in PHRASES.get(doc, {}) else PHRASES[language][name]

    def stated(self, doc, name, what):
        """The first match of the doc's phrase of that name in the doc; a
        failure when there is none."""
        found = re.search(self.phrase(doc, name), self.flat[doc], re.S)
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
    """The manual page as text: one line per paragraph, no hyphenation; UTF-8
    input, as man reads it."""
    text = subprocess.run(["groff", "-K", "utf8", "-man", "-Tutf8", "-rLL=3000n", "-rHY=0", "-P-cbou", str(path)],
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


def flattened(text):
    """Text with each run of white space a blank, none where a line break
    falls between two Japanese characters: Japanese has no blanks between words."""
    text = re.sub(r"(?<=[^\x00-\x7f])[ \t]*\n[ \t]*(?=[^\x00-\x7f])", "", text)
    return " ".join(text.split())


def paragraph_starting(text, word):
    """The paragraph of text (lines joined) that begins with word."""
    for paragraph in re.split(r"\n\s*\n", text):
        joined = flattened(paragraph)
        if joined.startswith(word):
            return joined
    return ""


DOUBLE_MAX = 0x7FEFFFFFFFFFFFFF
INFINITY = 0x7FF0000000000000


def of_kind(kind):
    return [doc for doc, (_, doc_kind) in DOCUMENTS.items() if doc_kind == kind]


def check_example(c):
    example = SOURCE_ROOT / "example"
    table = (example / "m-m.dat").read_bytes()
    given = (example / "input.txt").read_bytes()
    expected = (example / "expected_output.txt").read_bytes()
    c.expect(expected.endswith(b"\r\n") and expected.count(b"\n") == expected.count(b"\r\n"),
             "example/expected_output.txt does not have CR LF line ends throughout")
    c.expect(not given.endswith(b"\n"), "example/input.txt ends in a line feed, the manual pages say it does not")

    # Each manual page's command, run on example/.
    key_lengths = {}
    for doc in of_kind("manual"):
        command = block_after(c.docs[doc], c.phrase(doc, "example command"))
        if not c.expect(command and command[0].startswith("annotate "), f"{doc}: EXAMPLES shows no command"):
            continue
        arguments = command[0].split()[1:]
        where = c.directory(f"example-{doc.replace('/', '-')}", {"m-m.dat": table, "input.txt": given})
        process = c.run(where, arguments)
        c.expect(process.returncode == 0, f"{doc}: the example command {command[0]} ends with {process.returncode}")
        output = (where / arguments[1]).read_bytes() if len(arguments) > 1 and (where / arguments[1]).exists() else b""
        c.expect(output == expected, f"{doc}: its example command's output on example/ is not "
                                     "example/expected_output.txt")
        key_lengths[DOCUMENTS[doc][0]] = arguments[2] if len(arguments) > 2 else None

    for doc, text in c.docs.items():
        c.expect(block_after(text, c.phrase(doc, "example table")) == table.decode("latin-1").splitlines(),
                 f"{doc}: the example table is not example/m-m.dat")
        if "example input" in PHRASES.get(doc, {}):
            c.expect(block_after(text, c.phrase(doc, "example input")) == given.decode("latin-1").splitlines(),
                     f"{doc}: the example input is not example/input.txt")
        c.expect(block_after(text, c.phrase(doc, "example output")) == lines_of(expected),
                 f"{doc}: the example output is not what the tool writes for example/")
    for doc in of_kind("readme"):
        key_length = c.stated(doc, "example key length", "the example's key length")
        if key_length:
            c.expect(key_length.group(1) == key_lengths.get(DOCUMENTS[doc][0]),
                     f"{doc} and its manual page give the example different key lengths")


def check_missing_arguments(c):
    where = c.directory("missing_arguments")
    process = c.run(where, ["input.txt", "output.txt"])
    c.expect(process.returncode == 1, f"two arguments end with {process.returncode}, not 1")
    c.expect(not any(where.iterdir()), "two arguments touched a file")
    for doc in c.docs:
        found = c.stated(doc, "missing arguments", "the missing-arguments message and its length")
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
    # Bytes before a 4 that give the key length 4, apart from the zero and the sign.
    skipped = {byte for byte in range(1, 256)
               if byte not in b"0+" and key_length(bytes([byte]) + b"4") == 4}
    for doc in c.docs:
        rules = paragraph_starting(c.docs[doc], c.phrase(doc, "numbers paragraph"))
        if not c.expect(rules, f"{doc} has no paragraph on reading numbers"):
            continue
        before_sign = rules.split(c.phrase(doc, "before the sign"))[0]
        documented = set()
        for name, byte in c.phrase(doc, "white space").items():  # longer names first: "tab" after "vertical tab"
            if re.search(name, before_sign):
                documented.add(byte)
                before_sign = re.sub(name, "", before_sign)
        c.expect(documented == skipped,
                 f"{doc}: a number skips white space {sorted(documented)}; the tool skips {sorted(skipped)}")
        window = re.search(c.phrase(doc, "number window"), rules)
        if c.expect(window, f"{doc} does not state how many bytes of a number are looked at"):
            size = int(window.group(1))
            c.expect(key_length("0" * (size - 1) + "4") == 4 and key_length("0" * size + "4") == 0 and
                     key_length(" \t" * 8 + "0" * (size - 1) + "4") == 4,
                     f"{doc}: the tool does not look at exactly {size} bytes of a number after its white space")
        follows = re.findall(c.phrase(doc, "what follows a number"), rules)
        c.expect(len(follows) >= 2, f"{doc} gives no examples of what follows a number")
        for text, value in follows:
            c.expect(key_length(text) == int(value), f"{doc}: {text} is {key_length(text)}, not {value}")
        c.expect(re.search(c.phrase(doc, "19 digits"), rules),
                 f"{doc} does not state that only 19 significant digits are kept")
        c.expect(re.search(c.phrase(doc, "infinity"), rules), f"{doc} does not state how infinity is written")
        ends_paragraph = c.phrase(doc, "range ends paragraph")
        ends = paragraph_starting(c.docs[doc], ends_paragraph) if ends_paragraph else rules
        c.expect(re.search(c.phrase(doc, "range ends"), ends),
                 f"{doc} does not state the ends of the double range (2^1023, 2^1024, 1e400, 2^-1074)")

    for text, expected in (("4", 4), ("4.9", 4), ("4 bytes", 4), ("+4", 4), ("0004", 4), ("1e1", 10),
                           ("1E+01", 10), ("abc", 0), ("0", 0), ("-3", 0), ("INF", 0), ("+inf", 0), ("+NAN", 0),
                           ("-INF", 0), ("-4294967292", 0), ("+INF", None), ("1e400", None), ("4294967300", None)):
        taken = key_length(text)
        c.expect(taken == expected, f"the key length {text!r} is taken as {taken}, not {expected}")
    for doc in c.docs:
        c.stated(doc, "key length reading", "how a key length is read")
        c.stated(doc, "empty key", "what gives an empty key")
        c.stated(doc, "key length range", "the key length's range")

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
    largest = {doc: c.stated(doc, "largest value", "the largest value") for doc in c.docs}
    for key, expected in (("V08", " 0.8"), ("V025", " 0.2"), ("VINF", "+INF"), ("VNEG", "-INF"),
                          ("V1024", "+INF"), ("V99", "23760000253952.0")):
        c.expect(got.get(key) == expected, f"{key}: the tool writes {got.get(key)!r}, not {expected!r}")
    for doc, found in largest.items():
        if found:
            c.expect(got.get("VMAX") == found.group(1), f"{doc}: the largest value is {got.get('VMAX')}")
        c.stated(doc, "padding and ties", "the value text's padding and ties")
        c.stated(doc, "rounding example", "the rounding example")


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
        c.stated(doc, "memory", "that memory is the blocks plus the key")
        stated[doc] = c.stated(doc, "long key cost", "what a long key costs")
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
        c.stated(doc, "correct prefix", "that a failure leaves a correct prefix")
        c.stated(doc, "failed write", "that a failed write ends the output inside a line")
        c.stated(doc, "out of memory", "what running out of memory leaves")
        c.stated(doc, "failed read", "what a failed read of the input leaves")
        c.stated(doc, "signal", "what a signal leaves")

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
    for doc in of_kind("manual"):
        c.stated(doc, "appending", "what /dev/stdout does")
    pattern = (r"annotate: (?:cannot (?:open|read|create|write|close) (?:input|output|reference) file '[^']*': "
               r"[^`\n]*[^`\s]|out of memory)")
    for doc, text in c.docs.items():
        quoted = set(re.findall(pattern, text))
        c.expect(quoted, f"{doc} quotes no message")
        for message in sorted(quoted - c.messages_seen):
            c.fail(f"{doc} quotes a message that the tool does not write: {message}")

    for doc, text in c.docs.items():
        if DOCUMENTS[doc][1] == "readme":
            statuses = {int(s) for s in re.findall(r"^\| (\d+) \|", text, re.M)}
        else:
            section = re.search(c.phrase(doc, "exit status section"), text, re.S | re.M)
            statuses = {int(s) for s in re.findall(r"^\s+(\d+)\s{2,}\S", section.group(1), re.M)} if section else set()
        c.expect(statuses == {0, 1, 2}, f"{doc} lists the exit statuses {sorted(statuses)}")
        c.stated(doc, "out of memory status", "that running out of memory gives status 2")
    c.expect({0, 1, 2} <= c.statuses_seen, f"the tool was seen to end with {sorted(c.statuses_seen)}")


def check_overlay(c):
    """The same-file check cannot see a file through an overlay's lower directory."""
    for doc in c.docs:
        c.stated(doc, "overlay", "what the same-file check cannot see on an overlay")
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


def markdown_code_blocks(text):
    """The indented code blocks of a Markdown text, each a list of lines; the
    indented lines that continue a list item are not code."""
    blocks, block, previous = [], None, ""
    for line in text.splitlines():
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
    return [[line for line in "\n".join(block).strip("\n").splitlines()] for block in blocks]


def manual_structure(source):
    """A manual page's source: its title fields but the last, its sequence of
    sectioning and paragraph requests, and its example blocks."""
    title = re.search(r"^\.TH (.*)$", source, re.M)
    title = shlex.split(title.group(1))[:-1] if title else None
    requests = re.findall(r"^\.(SH|SS|PP|TP|IP|RS|RE|EX|EE)\b", source, re.M)
    examples = re.findall(r"^\.EX\n(.*?)^\.EE", source, re.S | re.M)
    return title, requests, examples


def check_translations(c):
    """Each Japanese document is its English one's translation: the same code
    blocks and examples, the same structure, links between the READMEs."""
    for english, japanese in TRANSLATIONS.items():
        if DOCUMENTS[english][1] == "readme":
            first_lines = {doc: c.docs[doc].split("\n", 1)[0] for doc in (english, japanese)}
            c.expect(f"]({japanese})" in first_lines[english], f"{english}: its first line does not link to {japanese}")
            c.expect(f"]({english})" in first_lines[japanese], f"{japanese}: its first line does not link to {english}")
            blocks = {doc: markdown_code_blocks(c.docs[doc]) for doc in (english, japanese)}
            for number, (ours, theirs) in enumerate(zip(blocks[english], blocks[japanese]), 1):
                c.expect(ours == theirs, f"{japanese}: code block {number} is not {english}'s: {theirs[:1]}")
            c.expect(len(blocks[english]) == len(blocks[japanese]),
                     f"{japanese} has {len(blocks[japanese])} code blocks, {english} {len(blocks[english])}")
            headings = {doc: re.findall(r"^(#+) ", c.docs[doc], re.M) for doc in (english, japanese)}
            c.expect(headings[english] == headings[japanese],
                     f"{japanese}: its headings are not {english}'s, level for level")
        else:
            (title, requests, examples), (ja_title, ja_requests, ja_examples) = (
                manual_structure((c.root / doc).read_text(encoding="utf-8")) for doc in (english, japanese))
            c.expect(title == ja_title, f"{japanese}: its title line is {ja_title}, {english}'s {title}")
            c.expect(requests == ja_requests, f"{japanese}: its sections and paragraphs are not {english}'s")
            c.expect(examples == ja_examples, f"{japanese}: its example blocks are not {english}'s")


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    docs_root = Path(sys.argv[3]) if len(sys.argv) == 4 else SOURCE_ROOT
    c = Checker(sys.argv[1], sys.argv[2], docs_root)
    try:
        for check in (check_example, check_missing_arguments, check_number_reading, check_value_text,
                      check_memory, check_failures, check_messages, check_overlay, check_translations):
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
