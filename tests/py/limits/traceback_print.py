# printing an exception with its traceback never raises: a chain longer than the machine stack
# allows is cut short, and a message nested too deeply to print ends the line early
import gc
import traceback

gc.disable()  # no collections: quick under collector stress too
e = None
for i in range(10000):
    try:
        raise ValueError(i) from e
    except ValueError as x:
        e = x
text = "".join(traceback.format_exception(e))
print(text.startswith("Traceback"), text.endswith("ValueError: 9999\n"), "direct cause" in text)
e = x = text = None

a = []
for i in range(50000):
    a = [a]
text = "".join(traceback.format_exception(ValueError(a)))
print(text.startswith("ValueError: [[["), text.endswith("\n"))
