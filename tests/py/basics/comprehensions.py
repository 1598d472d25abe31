squares = [x * x for x in range(8) if x % 2 == 0]
print(squares)
pairs = [(a, b) for a in range(3) for b in range(a)]
print(pairs)
print({k: k * 2 for k in range(4)})
gen = (x + 1 for x in range(4))
print(sum(gen))
nested = [[j for j in range(i)] for i in range(4)]
print(nested)
if (n := len(squares)) > 2:
    print("walrus", n)
print([y for x in range(3) if (y := x * 10) > 0])
print(1 if squares else 2, "a" if not squares else "b")
