# the depth-first, left-to-right lookup order (not C3): in a diamond the shared base is searched
# before the second branch, and super() follows the bases of the class where the search starts


class Root:
    def name(self):
        return "Root"

    def chain(self):
        return ["Root"]


class Left(Root):
    def chain(self):
        return ["Left"] + super().chain()


class Right(Root):
    def name(self):
        return "Right"

    def chain(self):
        return ["Right"] + super().chain()

    def right_only(self):
        return "right_only"


class Diamond(Left, Right):
    def chain(self):
        return ["Diamond"] + super().chain()


d = Diamond()
print(d.name(), d.chain(), d.right_only())


class P1:
    v = "P1"


class P2:
    v = "P2"
    w = "P2w"


class P3(P1):
    pass


class Q(P3, P2):
    pass


class R(P2, P3):
    pass


print(Q.v, Q().v, R.v, Q.w, R().w)


class X:
    def f(self):
        return "X"


class Y(X):
    pass


class Z:
    def f(self):
        return "Z"


class W(Y, Z):
    pass


class V(Z, Y):
    pass


print(W().f(), V().f())


# three bases: each searched completely, in order
class T1:
    pass


class T2:
    def g(self):
        return "T2"


class T3:
    def g(self):
        return "T3"

    def h(self):
        return "T3h"


class Three(T1, T2, T3):
    pass


print(Three().g(), Three().h())

# object's methods come last
class WithInit(Left, Right):
    pass


print(WithInit().name(), type(WithInit()).__name__)
