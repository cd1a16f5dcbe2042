#!/usr/bin/env python3
"""Scores a transcript of a recording made by make_japanese_fixtures.py against what was said.

    tests/tools/score_transcript.py TRUTH.json TRANSCRIPT

TRANSCRIPT is a document the program wrote, or whisper-cli's output, or any text whose lines
begin with a time in brackets ("[0:01:02] ..." or "[00:01:02.000 --> 00:01:05.000] ...").
Prints one JSON object:

    cer_written   character error rate on the written form: NFKC, without punctuation, symbols
                  and spaces
    cer_reading   the same on the reading in katakana (MeCab with the IPA dictionary), numbers
                  first written in kanji, so that 一億 and 1億 count alike
    start_errors  for every sentence, the time of the line its first recognised character is in
                  minus the time the sentence begins (null for a sentence of which nothing came).
                  A time in whole seconds ("[0:01:02]") stands for the whole second it names, as
                  a clock's does: a sentence begun at 62.7 s is on time there, and one begun at
                  61.6 s is 0.4 s early
    silence_lines the lines whose time lies inside a long silence, a second in from each edge
    lines         how many timed lines there were
    marks         of the sentence marks spoken (。？！ ending a sentence), the share written after
                  the character the sentence's last one is aligned to; null where none was spoken
    commas        the same for the commas (、) inside the sentences
    joined_lines  of the lines that hold the first recognised character of a sentence, the share
                  that hold it for more than one: sentences run together, the later one's start
                  hidden behind the earlier one's time
"""

import json
import re
import subprocess
import sys
import unicodedata

from rapidfuzz.distance import Levenshtein

TIMED = re.compile(r"^\s*\[(\d+(?::\d+)*(?:\.\d+)?)(?:\s*-->\s*[\d:.]+)?\]\s*(.*)$")


def seconds(stamp: str) -> float:
    total = 0.0
    for part in stamp.split(":"):
        total = total * 60 + float(part)
    return total


def timed_lines(text: str):
    """(time, text, how long the time's last digit stands for) of each timed line."""
    lines = []
    for line in text.splitlines():
        m = TIMED.match(line)
        if m:
            lines.append((seconds(m.group(1)), m.group(2), 0.0 if "." in m.group(1) else 1.0))
    return lines


def error(line, start: float) -> float:
    """How far `start` lies from the time `line` names: 0 inside it."""
    time, _, width = line
    if start < time:
        return time - start
    return min(0.0, time + width - start) if width else time - start


def written(text: str) -> str:
    text = unicodedata.normalize("NFKC", text)
    return "".join(c for c in text if unicodedata.category(c)[0] not in "PSZC")


DIGITS = "〇一二三四五六七八九"


def kanji_number(n: int) -> str:
    if n == 0:
        return "零"
    out = ""
    for unit, name in ((10 ** 12, "兆"), (10 ** 8, "億"), (10 ** 4, "万"), (1, "")):
        part, n = divmod(n, unit)
        if part:
            out += below_ten_thousand(part) + name
    return out


def below_ten_thousand(n: int) -> str:
    out = ""
    for unit, name in ((1000, "千"), (100, "百"), (10, "十"), (1, "")):
        d, n = divmod(n, unit)
        if d:
            out += ("" if d == 1 and unit > 1 else DIGITS[d]) + name
    return out


def kanji_numbers(text: str) -> str:
    text = re.sub(r"(?<=\d),(?=\d{3})", "", text)
    return re.sub(r"\d+", lambda m: kanji_number(int(m.group())), text)


def reading(text: str) -> str:
    text = kanji_numbers(unicodedata.normalize("NFKC", text))
    # MeCab reads a line into a buffer of 8 KB by default and cuts it there, inside a character
    # as often as not; a transcript is one line here, so the buffer is made to hold it.
    out = subprocess.run(["mecab", "-Oyomi", "-b", str(len(text.encode()) + 1024)],
                         input=text + "\n",
                         capture_output=True, text=True, check=True).stdout
    # Words MeCab does not know keep their spelling: hiragana is read as its katakana.
    out = "".join(chr(ord(c) + 0x60) if "ぁ" <= c <= "ゖ" else c for c in out)
    return written(out)


def cer(reference: str, hypothesis: str) -> float:
    return Levenshtein.distance(reference, hypothesis) / max(1, len(reference))


SENTENCE_MARKS = set("。｡.?!")
COMMAS = set("、､,")


def marked(text: str):
    """The written form of `text` (as written() makes it) and, for each of its characters, the
    punctuation that follows it before the next one."""
    w, after = "", []
    for c in unicodedata.normalize("NFKC", text):
        if unicodedata.category(c)[0] not in "PSZC":
            w += c
            after.append("")
        elif after:
            after[-1] += c
    return w, after


class Alignment:
    """The written form of all sentences aligned with that of all lines, character by
    character: which sentence and line each character is from, what punctuation follows it, and
    the character of the lines each character of the sentences is matched to."""

    def __init__(self, truth, lines):
        self.reference, self.owner, self.said_after, self.ends = "", [], [], []
        for i, s in enumerate(truth["sentences"]):
            w, after = marked(s["text"])
            self.reference += w
            self.owner += [i] * len(w)
            self.said_after += after
            self.ends.append(len(self.reference))
        hypothesis, self.line_of, self.heard_after = "", [], []
        for j, (_, text, _) in enumerate(lines):
            w, after = marked(text)
            hypothesis += w
            self.line_of += [j] * len(w)
            self.heard_after += after
        self.matched = {}  # character of the sentences -> character of the lines, where equal
        for block in Levenshtein.opcodes(self.reference, hypothesis):
            if block.tag == "equal":
                for k in range(block.src_end - block.src_start):
                    self.matched[block.src_start + k] = block.dest_start + k

    def first_lines(self):
        """For each sentence with a character matched, the line holding the first."""
        first = {}
        for r in sorted(self.matched):
            first.setdefault(self.owner[r], self.line_of[self.matched[r]])
        return first

    def share_kept(self, marks, final):
        """Of the punctuation in `marks` the sentences hold (at their ends when `final`, else
        inside them), the share the lines write after the matched character; None where the
        sentences hold none."""
        ends = {end - 1 for end in self.ends}
        spoken = found = 0
        for r, after in enumerate(self.said_after):
            if (r in ends) != final or not set(after) & marks:
                continue
            spoken += 1
            h = self.matched.get(r)
            found += h is not None and bool(set(self.heard_after[h]) & marks)
        return round(found / spoken, 3) if spoken else None


def start_errors(truth, lines, alignment):
    """For each sentence, the error of the line holding the first character matched to it."""
    first = alignment.first_lines()
    errors = []
    for i, s in enumerate(truth["sentences"]):
        errors.append(round(error(lines[first[i]], s["start"]), 3) if i in first else None)
    return errors


def joined_lines(alignment):
    starts = list(alignment.first_lines().values())
    lines = set(starts)
    return round(sum(starts.count(j) > 1 for j in lines) / len(lines), 3) if lines else None


def main():
    truth = json.load(open(sys.argv[1], encoding="utf8"))
    # Other tools can print a character cut in two; it counts as one wrong character.
    lines = timed_lines(open(sys.argv[2], encoding="utf8", errors="replace").read())
    said = "".join(s["text"] for s in truth["sentences"])
    heard = "".join(text for _, text, _ in lines)
    silence_lines = [f"[{t:.2f}] {text}" for t, text, _ in lines
                     if any(a + 1.0 < t < b - 1.0 for a, b in truth["silences"])]
    alignment = Alignment(truth, lines)
    print(json.dumps({
        "cer_written": round(cer(written(said), written(heard)), 4),
        "cer_reading": round(cer(reading(said), reading(heard)), 4),
        "start_errors": start_errors(truth, lines, alignment),
        "silence_lines": silence_lines,
        "lines": len(lines),
        "marks": alignment.share_kept(SENTENCE_MARKS, final=True),
        "commas": alignment.share_kept(COMMAS, final=False),
        "joined_lines": joined_lines(alignment),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
