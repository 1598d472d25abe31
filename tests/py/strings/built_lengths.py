# Texts built by formatting, str() and repeated appends, at lengths around the sizes where the
# building buffer changes place, and characters taken out of texts one at a time.

class Shown:
    def __init__(self, n):
        self.n = n

    def __str__(self):
        return "s" * self.n

    def __repr__(self):
        return "r" * self.n + "\u20ac"


for n in (0, 1, 15, 16, 31, 32, 33, 47, 63, 64, 65, 100, 200):
    word = "w" * n
    results = [
        "%s|%d" % (word, n),
        "%-70s|" % word,
        "%*s|" % (n, "x"),
        "%r" % Shown(n),
        "{}|{:>{w}}".format(word, n, w=n),
        "{!r:^80}|".format(word),
        "{0!s:.{1}}|".format(Shown(n), n // 2),
        str(Shown(n)),
        str([word, n]),
        str(n * 1000003),
        "%s" % ("\u00e9" * n),
        "{}".format("\u20ac" * n),
    ]
    print(n, [len(r) for r in results], results[3][-3:], results[-1][-2:])
    print(results[1][-3:], results[5][:3], results[6])

# Appending one piece at a time to a long text.
parts = []
text = ""
for i in range(3000):
    text += chr(97 + i % 26)
    parts.append("%d," % i)
joined = "".join(parts)
print(len(text), text[-5:], len(joined), joined[-12:])
print(len("%s" % joined), ("{}" * 3).format(1, joined, 2)[-6:])

# Characters one at a time: ASCII, every code below 128, and multi-byte ones.
sample = "a\x00b\x7f\u00e9\u20ac\U0001f600z"
print([ord(c) for c in sample], [sample[i] for i in range(-len(sample), len(sample))] == list(sample) * 2)
codes = "".join(chr(c) for c in range(128))
print(len(codes), all(codes[c] == chr(c) and ord(codes[c]) == c for c in range(128)))
print(sorted(set(codes)) == list(codes), sorted({c: i for i, c in enumerate("abca")}.items()))
print("".join(reversed(sample)), [c for c in "x\u00e9y"], sample[4], sample[-2], sample[5:7])
