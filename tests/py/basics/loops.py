# while/for loops with break, continue and else
total = 0
i = 0
while i < 10:
    i += 1
    if i % 2:
        continue
    total += i
print(total)

for x in range(5):
    if x == 3:
        break
    print(x)
else:
    print("no break")

for x in range(3):
    pass
else:
    print("else after", x)

n = 0
while n < 3:
    n += 1
else:
    print("while else", n)

# nested loops
count = 0
for a in range(4):
    for b in range(a):
        count += a * b
print(count)

for i in range(10, 0, -3):
    print(i, end=" ")
print()
