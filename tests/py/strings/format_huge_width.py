# widths and precisions with more digits than an int holds are refused, not wrapped round
cases = [
    lambda: "%18446744073709551617d" % 1,
    lambda: "%.18446744073709551617d" % 5,
    lambda: "%-18446744073709551620s" % "x",
    lambda: "%18446744073709551617.2f" % 1.5,
    lambda: b"%18446744073709551617d" % 1,
    lambda: "{:18446744073709551617}".format(1),
    lambda: "{:.18446744073709551617}".format(1.5),
    lambda: "{:>18446744073709551618}".format("ab"),
    lambda: "{:018446744073709551617,}".format(2**70),
]
for case in cases:
    try:
        print("accepted", len(case()))
    except (MemoryError, ValueError, OverflowError):
        print("refused")
print("%5d|%-4s|{:>6}".format("r") % (42, "ab"))
