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


def mecab_lines(text: str) -> str:
    """The text as lines MeCab reads whole. It cuts a line longer than its buffer (8 KB) at a
    byte, which can be inside a character; a long text goes in one sentence a line instead, and
    a run without marks in pieces of 500 characters."""
    if len(text.encode()) < 4096:
        return text
    lines = []
    for sentence in re.findall(r"[^。！？]*[。！？]?", text):
        lines += [sentence[i:i + 500] for i in range(0, len(sentence), 500)]
    return "\n".join(line for line in lines if line)


def reading(text: str) -> str:
    text = kanji_numbers(unicodedata.normalize("NFKC", text))
    out = subprocess.run(["mecab", "-Oyomi"], input=mecab_lines(text) + "\n",
                         capture_output=True, text=True, check=True).stdout
    # Words MeCab does not know keep their spelling: hiragana is read as its katakana.
    out = "".join(chr(ord(c) + 0x60) if "ぁ" <= c <= "ゖ" else c for c in out)
    return written(out)


def cer(reference: str, hypothesis: str) -> float:
    return Levenshtein.distance(reference, hypothesis) / max(1, len(reference))


def start_errors(truth, lines):
    """Aligns the written form of all lines with that of all sentences, character by
    character, and takes for each sentence the line holding the first character matched to
    it."""
    reference, owner = "", []
    for i, s in enumerate(truth["sentences"]):
        w = written(s["text"])
        reference += w
        owner += [i] * len(w)
    hypothesis, line_of = "", []
    for j, (_, text, _) in enumerate(lines):
        w = written(text)
        hypothesis += w
        line_of += [j] * len(w)
    first = {}
    for block in Levenshtein.opcodes(reference, hypothesis):
        if block.tag not in ("equal", "replace"):
            continue
        for k in range(block.src_end - block.src_start):
            i = owner[block.src_start + k]
            h = block.dest_start + min(k, block.dest_end - block.dest_start - 1)
            if i not in first and block.tag == "equal":
                first[i] = line_of[h]
    errors = []
    for i, s in enumerate(truth["sentences"]):
        errors.append(round(error(lines[first[i]], s["start"]), 3) if i in first else None)
    return errors


def main():
    truth = json.load(open(sys.argv[1], encoding="utf8"))
    # Other tools can print a character cut in two; it counts as one wrong character.
    lines = timed_lines(open(sys.argv[2], encoding="utf8", errors="replace").read())
    said = "".join(s["text"] for s in truth["sentences"])
    heard = "".join(text for _, text, _ in lines)
    silence_lines = [f"[{t:.2f}] {text}" for t, text, _ in lines
                     if any(a + 1.0 < t < b - 1.0 for a, b in truth["silences"])]
    print(json.dumps({
        "cer_written": round(cer(written(said), written(heard)), 4),
        "cer_reading": round(cer(reading(said), reading(heard)), 4),
        "start_errors": start_errors(truth, lines),
        "silence_lines": silence_lines,
        "lines": len(lines),
    }, ensure_ascii=False))


if __name__ == "__main__":
    main()
