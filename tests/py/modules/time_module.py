# The time module: clock types, monotonic progress and the length of sleeps.
import time

print(type(time.time()).__name__, time.time() > 1600000000)
print(type(time.monotonic()).__name__, type(time.monotonic_ns()).__name__)

readings = [time.monotonic_ns() for _ in range(100)]
print('monotonic_ns never decreases', all(a <= b for a, b in zip(readings, readings[1:])))

for seconds in (0, 0.05, 0.2, 1 / 8):
    start = time.monotonic_ns()
    time.sleep(seconds)
    elapsed = (time.monotonic_ns() - start) / 1e9
    print('sleep', seconds, seconds - 0.002 <= elapsed < seconds + 0.1)

start = time.monotonic()
time.sleep(0.25)
print('monotonic seconds', 0.24 <= time.monotonic() - start < 0.4)

for bad in (-1, -0.001, float('nan')):
    try:
        time.sleep(bad)
    except ValueError:
        print('sleep', bad, 'ValueError')
try:
    time.sleep('1')
except TypeError:
    print('sleep str TypeError')
