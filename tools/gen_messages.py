#!/usr/bin/env python3
"""Generates the compressed message records.

Usage: gen_messages.py OUT_DIR QSTRDEFS_HEADER SOURCE_DIR...

Collects the text of every QN_ERROR_TEXT("...") in the given sources and writes
  OUT_DIR/genhdr/messages.generated.h    texts (for compile-time lookup only), record offsets,
                                         table declarations and format constants
  OUT_DIR/messages.generated.cpp         the decoding tables and the records

Record: one length byte (decoded bytes), then canonical Huffman codes, most significant bit
first. Symbols: 1 escapes an interned string (an 11-bit id follows), 128 + n is dictionary
word n, any other value is that character. Codes are 2 to 12 bits long; `lengths[k]` counts
the codes of k + 1 bits and `values` lists the symbols in code order. The dictionary holds up
to 99 words of 2 to 11 bytes, grouped by length (`wlencount` counts the words of each length).

Every record is decoded again here and compared with its text before anything is written.
"""
import hashlib
import heapq
import math
import os
import re
import sys
from collections import Counter

SOURCE_EXTENSIONS = (".c", ".cpp", ".h", ".hpp")
USE = re.compile(r'\bQN_(?:ERROR_TEXT|COMPRESSED_ROM_TEXT)\(\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+)\)')
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
QDEF = re.compile(r'^QDEF[01]\(\w+, \d+, \d+, "((?:[^"\\]|\\.)*)"\)$')
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "?": "?",
                  "a": "\a", "b": "\b", "f": "\f", "v": "\v", "0": "\0"}

MAX_LENGTH = 255          # the length byte (compress_max_length_bits = 8)
MAX_CODE_BITS = 12
LENGTH_ENTRIES = 13       # lengths[k] counts codes of k + 1 bits; entry 0 (1-bit codes) is unused
QSTR_ESCAPE = 1
QSTR_BITS = 11
WORD_FIRST = 128
MAX_WORDS = 99
WORD_MIN_LEN = 2
WORD_MAX_LEN = 11
REFINE_PASSES = 4


def unescape(body):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        n = body[i + 1]
        if n == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        elif n in "01234567" and re.match(r"[0-7]{1,3}", body[i + 1:]).group(0) != "0":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
        else:
            out.append(SIMPLE_ESCAPES[n])
            i += 2
    return "".join(out)


def collect(roots):
    texts = set()
    for top in roots:
        for root, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
            for f in files:
                if f.endswith(SOURCE_EXTENSIONS):
                    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                        for m in USE.finditer(fh.read()):
                            texts.add("".join(unescape(b) for b in LITERAL.findall(m.group(1))))
    return sorted(texts)


def check_texts(texts):
    for t in texts:
        bad = [c for c in t if not 2 <= ord(c) < 128]
        if bad:
            sys.exit("gen_messages: message %r holds character %r, which the message alphabet "
                     "cannot carry (only ASCII from 0x02 is allowed)" % (t, bad[0]))
        if len(t) > MAX_LENGTH:
            sys.exit("gen_messages: message longer than %d bytes: %r" % (MAX_LENGTH, t))


def read_qstrs(path):
    """Texts of the build-time interned strings, indexed by id (one QDEF line per id)."""
    texts = []
    with open(path) as fh:
        for line in fh:
            if line.startswith("QDEF"):
                m = QDEF.match(line.strip())
                if not m:
                    sys.exit("gen_messages: unexpected line in %s: %s" % (path, line.strip()))
                texts.append(unescape(m.group(1)))
    return texts


def escapable(qstr_texts):
    """The interned strings an escape can name and is worth spending on: {text: id}."""
    ids = {}
    for qid, text in enumerate(qstr_texts[:1 << QSTR_BITS]):
        if len(text) >= 2:
            ids.setdefault(text, qid)
    return ids


# ---- Segmentation -------------------------------------------------------------------------
# A message is rewritten as tokens: a character (1-char string), a dictionary word (string of
# 2 or more chars) or an escape (qstr id, an int). Symbols are counted by key: the token's
# string, or ESCAPE_KEY for every escape.
ESCAPE_KEY = ""


class Model:
    """Cost in bits of each symbol key."""

    def __init__(self, bits, fallback, total=1):
        self.bits = bits
        self.fallback = fallback
        self.total = total

    @classmethod
    def from_counts(cls, freq, word_guess):
        """Ideal costs from the counts; words not counted yet cost their guessed bits."""
        total = sum(f for f in freq.values() if f > 0) or 1
        bits = {k: -math.log2(f / total) for k, f in freq.items() if f > 0}
        fallback = max(bits.values(), default=8.0) + 1
        for w, b in word_guess.items():
            bits.setdefault(w, b)
        return cls(bits, fallback, total)

    def cost(self, key):
        return self.bits.get(key, self.fallback)

    def escape_cost(self):
        return self.cost(ESCAPE_KEY) + QSTR_BITS


def segment(text, qstr_matches, words, word_lens, model):
    """Cheapest tokenization of text under the model (dynamic programming from the end)."""
    n = len(text)
    best = [0.0] * (n + 1)
    step = [None] * (n + 1)
    esc = model.escape_cost()
    for i in range(n - 1, -1, -1):
        c = text[i]
        cost, tok, size = model.cost(c) + best[i + 1], c, 1
        for ln in word_lens:
            if i + ln <= n:
                w = text[i:i + ln]
                if w in words:
                    alt = model.cost(w) + best[i + ln]
                    if alt < cost:
                        cost, tok, size = alt, w, ln
        for ln, qid in qstr_matches[i]:
            alt = esc + best[i + ln]
            if alt < cost:
                cost, tok, size = alt, qid, ln
        best[i] = cost
        step[i] = (tok, size)
    tokens, i = [], 0
    while i < n:
        tok, size = step[i]
        tokens.append(tok)
        i += size
    return tokens


def find_qstrs(text, qstr_ids, qstr_lens):
    return [[(ln, qstr_ids[text[i:i + ln]]) for ln in qstr_lens
             if i + ln <= len(text) and text[i:i + ln] in qstr_ids]
            for i in range(len(text))]


def token_key(tok):
    return ESCAPE_KEY if isinstance(tok, int) else tok


def token_symbol(tok, word_symbol):
    if isinstance(tok, int):
        return QSTR_ESCAPE
    return ord(tok) if len(tok) == 1 else word_symbol[tok]


def literal_runs(tokens):
    run = []
    for tok in tokens:
        if isinstance(tok, str) and len(tok) == 1:
            run.append(tok)
        elif run:
            yield "".join(run)
            run = []
    if run:
        yield "".join(run)


def substrings(run):
    for ln in range(WORD_MIN_LEN, min(WORD_MAX_LEN, len(run)) + 1):
        for i in range(len(run) - ln + 1):
            yield run[i:i + ln]


class Encoding:
    """Tokens of every message, with the symbol counts and dictionary candidates they give."""

    def __init__(self, texts, qstr_ids):
        qstr_lens = sorted({len(t) for t in qstr_ids})
        self.texts = texts
        self.qstr_matches = [find_qstrs(t, qstr_ids, qstr_lens) for t in texts]
        self.words = {}                   # word -> True, in the order chosen
        self.word_guess = {}              # estimated cost of words not yet counted
        self.tokens = [[] for _ in texts]
        self.freq = Counter()
        self.candidates = Counter()       # substrings of literal runs -> occurrences

    def word_lens(self):
        return sorted({len(w) for w in self.words})

    def model(self):
        return Model.from_counts(self.freq, self.word_guess)

    def _account(self, i, sign):
        for tok in self.tokens[i]:
            self.freq[token_key(tok)] += sign
        for run in literal_runs(self.tokens[i]):
            for s in substrings(run):
                self.candidates[s] += sign

    def resegment(self, indices, model):
        lens = self.word_lens()
        for i in indices:
            self._account(i, -1)
            self.tokens[i] = segment(self.texts[i], self.qstr_matches[i], self.words, lens, model)
            self._account(i, +1)

    def gain(self, s, model):
        """Estimated bits saved by adding s to the dictionary (its table bytes included)."""
        n = self.candidates[s]
        if n < 2:
            return 0.0
        word_bits = -math.log2(n / model.total)
        return n * (sum(model.cost(c) for c in s) - word_bits) - 8 * (len(s) + 1)

    def choose_words(self):
        """Greedy choice of the dictionary, re-evaluating candidate gains lazily."""
        model = self.model()
        heap = [(-self.gain(s, model), s) for s in sorted(self.candidates) if self.candidates[s] > 1]
        heap = [h for h in heap if h[0] < 0]
        heapq.heapify(heap)
        while heap and len(self.words) < MAX_WORDS:
            _, s = heapq.heappop(heap)
            g = self.gain(s, model)
            if g <= 0:
                continue
            if heap and g < -heap[0][0]:
                heapq.heappush(heap, (-g, s))
                continue
            self.words[s] = True
            self.word_guess[s] = -math.log2(self.candidates[s] / model.total)
            self.resegment([i for i, t in enumerate(self.texts) if s in t], model)
            model = self.model()

    def drop_unused_words(self):
        for w in [w for w in self.words if self.freq[w] <= 0]:
            del self.words[w]


# ---- Canonical Huffman code -----------------------------------------------------------------

def code_lengths(freq):
    """Optimal code lengths of at most MAX_CODE_BITS bits (package-merge), at least 2 bits."""
    symbols = sorted(freq, key=lambda s: (freq[s], s))
    if len(symbols) <= 1:
        return {s: 2 for s in symbols}
    if len(symbols) > 1 << MAX_CODE_BITS:
        sys.exit("gen_messages: too many symbols for %d-bit codes" % MAX_CODE_BITS)
    leaves = [(freq[s], (s,)) for s in symbols]
    row = leaves
    for _ in range(MAX_CODE_BITS - 1):
        packages = [(row[i][0] + row[i + 1][0], row[i][1] + row[i + 1][1])
                    for i in range(0, len(row) - 1, 2)]
        row = list(heapq.merge(leaves, packages, key=lambda item: item[0]))
    lengths = Counter()
    for _, members in row[:2 * len(symbols) - 2]:
        lengths.update(members)
    # The decoder has no 1-bit codes: lengthen such a code, then spend the code space it
    # frees on the most frequent symbols (in units of 2^-MAX_CODE_BITS).
    lengths = {s: max(lengths[s], 2) for s in symbols}
    spare = (1 << MAX_CODE_BITS) - sum(1 << (MAX_CODE_BITS - n) for n in lengths.values())
    for s in reversed(symbols):
        while lengths[s] > 2 and spare >= 1 << (MAX_CODE_BITS - lengths[s]):
            spare -= 1 << (MAX_CODE_BITS - lengths[s])
            lengths[s] -= 1
    return lengths


def canonical(lengths):
    """Codes {symbol: (code, bits)}, the symbols in code order and the length counts."""
    order = sorted(lengths, key=lambda s: (lengths[s], s))
    codes, code, prev = {}, 0, 0
    for s in order:
        code <<= lengths[s] - prev
        prev = lengths[s]
        codes[s] = (code, lengths[s])
        code += 1
    counts = [0] * LENGTH_ENTRIES
    for s in order:
        counts[lengths[s] - 1] += 1
    return codes, order, counts


# ---- Records ----------------------------------------------------------------------------------

class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.nbits = 0

    def write(self, value, n):
        for i in range(n - 1, -1, -1):
            if self.nbits % 8 == 0:
                self.data.append(0)
            if (value >> i) & 1:
                self.data[-1] |= 0x80 >> (self.nbits % 8)
            self.nbits += 1


def encode(text, tokens, codes, word_symbol):
    out = BitWriter()
    for tok in tokens:
        out.write(*codes[token_symbol(tok, word_symbol)])
        if isinstance(tok, int):
            out.write(tok, QSTR_BITS)
    return bytes([len(text)]) + bytes(out.data)


def decode(records, offset, lengths, values, wlencount, words, qstr_texts):
    """The firmware's decoder, step for step."""
    pos = [offset + 1, 7]

    def bit():
        b = (records[pos[0]] >> pos[1]) & 1
        pos[1] -= 1
        if pos[1] < 0:
            pos[0] += 1
            pos[1] = 7
        return b

    out = bytearray()
    while len(out) < records[offset]:
        code = limit = searched = index = 0
        while True:
            code = code * 2 + bit()
            if code < limit:
                break
            index += 1
            limit = limit * 2 + lengths[index]
            searched += lengths[index]
        symbol = values[code + searched - limit]
        if symbol == QSTR_ESCAPE:
            qid = 0
            for _ in range(QSTR_BITS):
                qid = qid * 2 + bit()
            out += qstr_texts[qid].encode()
        elif WORD_FIRST <= symbol < WORD_FIRST + sum(wlencount):
            n, start, ln = symbol - WORD_FIRST, 0, WORD_MIN_LEN
            for count in wlencount:
                if n < count:
                    break
                start += count * ln
                n -= count
                ln += 1
            out += words[start + n * ln:start + (n + 1) * ln]
        else:
            out += chr(symbol).encode()
    return out.decode()


def build(texts, qstr_ids):
    enc = Encoding(texts, qstr_ids)
    enc.resegment(range(len(texts)), enc.model())
    enc.resegment(range(len(texts)), enc.model())
    enc.choose_words()
    # Settle the dictionary and the tokens against real code lengths.
    for _ in range(REFINE_PASSES):
        lengths = code_lengths({k: f for k, f in enc.freq.items() if f > 0})
        enc.resegment(range(len(texts)), Model(lengths, MAX_CODE_BITS))
        enc.drop_unused_words()
    words = sorted(enc.words, key=lambda w: (len(w), w))
    word_symbol = {w: WORD_FIRST + i for i, w in enumerate(words)}
    freq = Counter(token_symbol(tok, word_symbol) for tokens in enc.tokens for tok in tokens)
    codes, values, counts = canonical(code_lengths(freq))
    wlencount = [sum(1 for w in words if len(w) == ln)
                 for ln in range(WORD_MIN_LEN, max((len(w) for w in words), default=WORD_MIN_LEN) + 1)]
    records, offsets = bytearray(), []
    for text, tokens in zip(texts, enc.tokens):
        offsets.append(len(records))
        records += encode(text, tokens, codes, word_symbol)
    if len(records) > 0xFFFF:
        sys.exit("gen_messages: records exceed 16-bit offsets")
    tables = {"lengths": counts, "values": values, "wlencount": wlencount,
              "words": "".join(words).encode(), "records": bytes(records)}
    return tables, offsets


def self_check(texts, offsets, tables, qstr_texts):
    for text, offset in zip(texts, offsets):
        try:
            got = decode(tables["records"], offset, tables["lengths"], tables["values"],
                         tables["wlencount"], tables["words"], qstr_texts)
        except IndexError:
            got = None
        if got != text:
            sys.exit("gen_messages: record of %r decodes to %r" % (text, got))


# ---- Output -------------------------------------------------------------------------------------

def c_string(text):
    out = []
    for b in text.encode():
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= b < 127 and c != "?":
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def c_bytes(data, indent="    ", per_line=20):
    return ["%s%s," % (indent, ", ".join(str(b) for b in data[i:i + per_line]))
            for i in range(0, len(data), per_line)]


def write_if_changed(path, content):
    try:
        with open(path) as fh:
            if fh.read() == content:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as fh:
        fh.write(content)


def inputs_digest(texts, qstr_texts):
    h = hashlib.sha256()
    with open(__file__, "rb") as fh:
        h.update(fh.read())
    h.update(repr((texts, qstr_texts)).encode())
    return h.hexdigest()[:16]


def up_to_date(header_path, source_path, digest):
    try:
        with open(header_path) as fh:
            fh.readline()
            return fh.readline().strip() == "// inputs %s" % digest and os.path.exists(source_path)
    except OSError:
        return False


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.splitlines()[2])
    out_dir, qstrdefs, roots = sys.argv[1], sys.argv[2], sys.argv[3:]
    header_path = os.path.join(out_dir, "genhdr", "messages.generated.h")
    source_path = os.path.join(out_dir, "messages.generated.cpp")
    texts = collect(roots) or ["--"]
    check_texts(texts)
    qstr_texts = read_qstrs(qstrdefs)
    digest = inputs_digest(texts, qstr_texts)
    if up_to_date(header_path, source_path, digest):
        return
    tables, offsets = build(texts, escapable(qstr_texts))
    self_check(texts, offsets, tables, qstr_texts)

    n_words = sum(tables["wlencount"])
    # Every table gets at least one entry: C++ has no empty arrays.
    arrays = [("uint8_t", "qn_message_lengths", tables["lengths"]),
              ("uint8_t", "qn_message_values", tables["values"] or [0]),
              ("uint8_t", "qn_message_wlencount", tables["wlencount"] or [0]),
              ("char", "qn_message_words", tables["words"] or b"\0"),
              ("uint8_t", "qn_message_records", tables["records"])]
    header = ["// Generated by tools/gen_messages.py; do not edit.", "// inputs %s" % digest,
              "#pragma once", "",
              "constexpr unsigned compress_max_length_bits = 8;",
              "constexpr unsigned translation_qstr_bits = %d;" % QSTR_BITS,
              "#define QN_MESSAGE_QSTR_ESCAPE (%d)" % QSTR_ESCAPE,
              "#define QN_MESSAGE_WORD_FIRST (%d)" % WORD_FIRST,
              "#define QN_MESSAGE_WORD_MIN_LEN (%d)" % WORD_MIN_LEN,
              "#define QN_MESSAGE_WORD_COUNT (%d)" % n_words, "",
              "#define QN_MESSAGE_COUNT %d" % len(texts),
              "constexpr const char *const qn_message_texts[QN_MESSAGE_COUNT] = {"]
    header += ["    %s," % c_string(t) for t in texts]
    header += ["};", "constexpr uint16_t qn_message_offsets[QN_MESSAGE_COUNT] = {"]
    header += c_bytes(offsets, per_line=16)
    header += ["};"]
    header += ["extern const %s %s[%d];" % (ctype, name, len(data)) for ctype, name, data in arrays]
    header += [""]
    source = ["// Generated by tools/gen_messages.py; do not edit.", '#include "py/errtext.h"', ""]
    for ctype, name, data in arrays:
        source += ["const %s %s[%d] = {" % (ctype, name, len(data))] + c_bytes(data) + ["};"]
    source += [""]
    # The header carries the inputs digest, so it is written last.
    write_if_changed(source_path, "\n".join(source))
    write_if_changed(header_path, "\n".join(header))


if __name__ == "__main__":
    main()
