# eval, exec and compile with explicit and default dictionaries

x = 10
print(eval("x"), eval("x", {"x": 1}), eval("x + y", {"x": 1}, {"y": 2}), eval("1", None, None), eval("x * 2", None))
print(eval("[i * i for i in range(4)]"), eval("(1, 'a')"), eval("3 + 4 "), eval(b"5 * 5"), eval("len('abc')", {}))

g = {}
print(exec("y = 2", g), g["y"], "y" in globals())
g = {"a": 1}
loc = {}
exec("b = a + 1\nc = b * 10", g, loc)
print(sorted(loc.items()), sorted(k for k in g if k != "__builtins__"))
exec("def f(n):\n    return n * a\n", g)
print(g["f"](3))
exec("z = 99")
print(z)


def scope():
    return eval("x"), eval("w", {"w": 4}), exec("x = 11", {})


print(scope())

code = compile("q = 7\nq * 6", "<prog>", "exec")
d = {}
print(exec(code, d), d["q"])
ecode = compile("q * 6", "<expr>", "eval")
print(eval(ecode, d), eval(ecode, {"q": 1}))
scode = compile("r = 3", "<single>", "single")
exec(scode, d)
print(d["r"])

ns = {}
exec("import sys\nm = sys.maxsize > 0", ns)
print(ns["m"])

for src, mode in [("1 +", "eval"), ("x = = 1", "exec")]:
    try:
        compile(src, "<bad>", mode)
    except SyntaxError:
        print("SyntaxError", mode)
try:
    eval("undefined_name_q")
except NameError:
    print("NameError")
try:
    exec("raise KeyError('k')", {})
except KeyError as e:
    print("KeyError", e.args)
