// Classes: creation, the lookup order, instances with built-in bases, properties and
// descriptors, special-method dispatch, super, the subclass tests and their error messages.
#include <string>
#include <vector>

#include "py/compile.h"
#include "py/lexer.h"
#include "py/objexcept.h"
#include "py/objlist.h"
#include "py/objtype.h"
#include "py/parse.h"
#include "tests/unit/qn_test.h"

namespace {

// Destination of out(). The builtins are plain C functions and cannot reach the fixture object, so
// SetUp stores the address of the running fixture's output here. The pointer has to be set again
// for each test, because gtest builds a new fixture object per test.
std::string *out_sink;

// The data pointer is the first member of the qn_print_t built in builtin_out, so both sides must
// agree that it is a std::string. Appending by length rather than up to a terminator keeps zero
// bytes inside the printed text.
void sink_strn(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

// out(*args): the str forms of the arguments separated by spaces, then a newline.
qn_obj_t builtin_out(size_t n_args, const qn_obj_t *args) {
    qn_print_t print = {out_sink, sink_strn};
    for (size_t i = 0; i < n_args; ++i) {
        if (i > 0) {
            out_sink->append(" ");
        }
        // PRINT_STR applies to the argument itself; items inside a container still print in their
        // repr form. In PrintingRepr, out(S(), [S()]) therefore gives S! for the first argument
        // and [R!] for the second.
        qn_obj_print_helper(&print, args[i], PRINT_STR);
    }
    out_sink->append("\n");
    return qn_const_none;
}
// The 0 is the minimum argument count, so a script may call out() with nothing and get a bare
// newline.
QN_DEFINE_CONST_FUN_OBJ_VAR(builtin_out_obj, 0, builtin_out);

// collect(iterable): a list of the items, through the iteration protocol.
qn_obj_t builtin_collect(qn_obj_t iterable) {
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    qn_obj_iter_buf_t iter_buf;
    // The buffer gives the iterator room in this stack frame, so it has to stay in scope for as
    // long as iter is used by the loop below.
    qn_obj_t iter = qn_getiter(iterable, &iter_buf);
    // The sentinel ends the loop, also when a __next__ method raises StopIteration or a subclass
    // of it. Any other exception leaves this function with the partial list dropped, which is how
    // collect(Bad()) reports its ValueError.
    for (qn_obj_t item; (item = qn_iternext(iter)) != QN_OBJ_STOP_ITERATION;) {
        qn_obj_list_append(list, item);
    }
    return list;
}
QN_DEFINE_CONST_FUN_OBJ_1(builtin_collect_obj, builtin_collect);

// One interpreter serves all the cases of a test, since SetUp runs once per TEST_F. Module names
// of an earlier case are still bound when the next one runs, so a case should define each class
// and variable it uses.
class ClassTest : public QnTest {
protected:
    void SetUp() override {
        // The base setup has to come first, because the stores below intern names and write into
        // the VM's main dictionary.
        QnTest::SetUp();
        out_sink = &output;
        // Untyped pointers keep the table independent of the object types that the two definition
        // macros produce.
        const struct {
            const char *name;
            const void *obj;
        } globals[] = {{"out", &builtin_out_obj}, {"collect", &builtin_collect_obj}};
        for (const auto &g : globals) {
            // Scripts started by run() use dict_main as their globals, so a name stored here can
            // be called without an import. The last two tests of this fixture read script results
            // back from the same dictionary.
            qn_obj_dict_store(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str(g.name)),
                QN_OBJ_FROM_PTR(g.obj));
        }
    }

    // Compiles and runs src as the module "test.py": what it printed with out(), followed by the
    // last line of the traceback of an exception that escaped.
    std::string run(const char *src) {
        // Without this a later case of the same test would also see the text of the earlier ones.
        output.clear();
        // Lexing, compiling and running all happen inside the catch, so a syntax error would show
        // up in the result just as a runtime exception does.
        qn_obj_t exc = qn_test_catch([&] {
            qstr file = qstr_from_str("test.py");
            qn_lexer_t *lex = qn_lexer_new_from_str_len(file, src, strlen(src), 0);
            qn_parse_tree_t tree = qn_parse(lex, QN_PARSE_FILE_INPUT);
            // qn_compile returns the module body as a callable without parameters. The last
            // argument is the REPL flag; with false an expression statement such as
            // staticmethod(1, 2) prints nothing by itself.
            qn_call_function_0(qn_compile(&tree, file, false));
        });
        // The exception line is added after whatever was printed before it, so one case can check
        // both. In Properties, reading r.x prints 7 and the following store fails, which gives
        // "7", then the AttributeError line.
        if (exc != QN_OBJ_NULL) {
            output += qn_test_exception_text(exc) + "\n";
        }
        return output;
    }

    // The expected text is the complete output, final newline included. An exception without a
    // message is written as "TypeError: " with the space kept after the colon.
    struct Case {
        const char *src;
        const char *expected;
    };

    // EXPECT_EQ lets the remaining cases run after a mismatch, and the streamed source tells which
    // case it was.
    void expect_runs(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            EXPECT_EQ(run(c.src), c.expected) << c.src;
        }
    }

    // Written by builtin_out through out_sink and by run(), which clears it before each script.
    std::string output;
};

// In the diamond, CPython's order X, L, R, Base would pick R's method. Here the search goes X, L,
// Base and stops there, so 'Base' is the intended result. In the third case a.v = 2 makes an
// instance member, so the later K.v = 3 is seen through b alone.
TEST_F(ClassTest, LookupIsDepthFirstLeftToRight) {
    expect_runs({
        // Bases A and B, A derives from D: the class, A, D, B.
        {"class D:\n    x = 'D'\n"
         "class A(D):\n    pass\n"
         "class B:\n    x = 'B'\n    y = 'B'\n"
         "class C(A, B):\n    pass\n"
         "out(C().x, C().y, C.x)\n",
            "D B D\n"},
        // A diamond: the left branch is searched up to the shared base before the right one.
        {"class Base:\n    def f(self): return 'Base'\n"
         "class L(Base):\n    pass\n"
         "class R(Base):\n    def f(self): return 'R'\n"
         "class X(L, R):\n    pass\n"
         "out(X().f())\n",
            "Base\n"},
        // Instance members come before class members; class attributes are shared.
        {"class K:\n    v = 1\n"
         "a = K()\nb = K()\na.v = 2\nK.v = 3\n"
         "out(a.v, b.v, K.__name__, K.__bases__ == (object,))\n",
            "2 3 K True\n"},
        {"class P:\n    pass\nclass Q(P, object):\n    pass\n"
         "out(Q.__bases__ == (P, object), object.__bases__, P.__bases__[0] is object)\n",
            "True () True\n"},
    });
}

// A function fetched through an instance is bound, while A.m is the plain function and needs b
// passed by hand. For class methods cls is the class the call went through, not the one that
// defines the method: B.c(6) gives B6 although c is defined in A.
TEST_F(ClassTest, MethodsBindAsTheirWrappersSay) {
    expect_runs({
        {"class A:\n"
         "    def m(self, x): return x + 1\n"
         "    @staticmethod\n    def s(x): return x * 2\n"
         "    @classmethod\n    def c(cls, x): return cls.__name__ + str(x)\n"
         "class B(A):\n    pass\n"
         "b = B()\n"
         "out(b.m(1), A.m(b, 2), b.s(3), B.s(4), b.c(5), B.c(6), A.c(7))\n",
            "2 3 6 8 B5 B6 A7\n"},
        {"class A:\n    def f(self): return self\n"
         "a = A()\nm = a.f\nout(m() is a, type(A.f).__name__)\n",
            "True function\n"},
        {"staticmethod(1, 2)\n", "TypeError: function takes 1 positional arguments but 2 were given\n"},
    });
}

// C(2) has no __init__ of its own, so B's passes 2 * 10 on to A and v is 20. In who(), super(B,
// self) skips B and gives A20, while super(C, self) starts at B and gives BA20, hence CA20BA20.
// super() inside a class method keeps cls, so C.make() ends in A.make with cls C and returns a C
// instance.
TEST_F(ClassTest, SuperBothForms) {
    expect_runs({
        {"class A:\n"
         "    def __init__(self, v): self.v = v\n"
         "    def who(self): return 'A' + str(self.v)\n"
         "    @classmethod\n    def make(cls): return cls(0)\n"
         "class B(A):\n"
         "    def __init__(self, v): super().__init__(v * 10)\n"
         "    def who(self): return 'B' + super().who()\n"
         "    @classmethod\n    def make(cls): return super().make()\n"
         "class C(B):\n"
         "    def who(self):\n"
         "        s = super(B, self)\n"
         "        return 'C' + s.who() + super(C, self).who()\n"
         "c = C(2)\n"
         "out(c.v, c.who(), type(C.make()).__name__)\n",
            "20 CA20BA20 C\n"},
        // super() of a class without bases reaches object.
        {"class E:\n    def __init__(self):\n        super().__init__()\n        self.ok = 1\nout(E().ok)\n", "1\n"},
        {"super(1, 2)\n", "TypeError: first argument to super() must be type\n"},
        {"class F:\n    pass\nsuper(F, 1)\n", "TypeError: \n"},
        {"class G:\n    pass\nout(repr(super(G, G())).startswith('<super: <class '))\n", "True\n"},
    });
}

// Each of the setter and deleter decorators yields a property that keeps the functions given
// before, so the last binding of c has all three. Storing 5 runs the setter, which doubles it to
// 10, and del sets -1 instead of removing anything. A property without a setter refuses the store
// rather than creating an instance member.
TEST_F(ClassTest, Properties) {
    expect_runs({
        {"class T:\n"
         "    def __init__(self): self._c = 0\n"
         "    @property\n    def c(self): return self._c\n"
         "    @c.setter\n    def c(self, v): self._c = v * 2\n"
         "    @c.deleter\n    def c(self): self._c = -1\n"
         "t = T()\nt.c = 5\nout(t.c)\ndel t.c\nout(t.c)\n",
            "10\n-1\n"},
        {"class R:\n    x = property(lambda self: 7)\nr = R()\nout(r.x)\nr.x = 1\n",
            "7\nAttributeError: can't set attribute 'x'\n"},
        {"class W:\n    x = property(None, lambda self, v: None)\nW().x\n", "AttributeError: unreadable attribute\n"},
        // A subclass inherits the property through the lookup, and super() calls its getter.
        {"class P:\n    @property\n    def v(self): return 'P'\n"
         "class Q(P):\n    @property\n    def v(self): return 'Q' + super().v\n"
         "out(Q().v)\n",
            "QP\n"},
        {"out(type(property().getter(None)).__name__)\n", "property\n"},
    });
}

// __set_name__ runs while class M is being created, which is how the field learns "M.f" before any
// instance exists. The store goes through __set__ into obj.store, so no entry f appears in the
// instance dictionary, and the deletion likewise runs __delete__.
TEST_F(ClassTest, DescriptorsAndSetName) {
    expect_runs({
        {"class Field:\n"
         "    def __set_name__(self, owner, name): self.name = owner.__name__ + '.' + name\n"
         "    def __get__(self, obj, objtype): return self.name + '@' + objtype.__name__\n"
         "    def __set__(self, obj, value): obj.store = value\n"
         "    def __delete__(self, obj): obj.store = 'deleted'\n"
         "class M:\n    f = Field()\n"
         "m = M()\nout(m.f)\nm.f = 3\nout(m.store)\ndel m.f\nout(m.store, 'f' in m.__dict__)\n",
            "M.f@M\n3\ndeleted False\n"},
    });
}

// If __getattr__ answered for names such as __get__, every object with that hook would look like a
// descriptor. Calling object.__setattr__ inside the hook stores directly, without entering the
// hook again: 4 is kept as 8. In the third case the property's setter catches a.v = 5, yet reading
// a.v still gives 1, because the instance member made earlier is found before the class; CPython
// would prefer the property.
TEST_F(ClassTest, AttributeHooks) {
    expect_runs({
        // __getattr__ only for names not found, never for the excluded ones.
        {"class G:\n"
         "    a = 1\n"
         "    def __getattr__(self, name): return 'got ' + name\n"
         "g = G()\ng.b = 2\n"
         "out(g.a, g.b, g.c)\n"
         "for n in ('__get__', '__set__', '__delete__', '__set_name__', '__setattr__', '__delattr__'):\n"
         "    try:\n        getattr(g, n)\n    except AttributeError:\n        out('absent', n)\n",
            "1 2 got c\nabsent __get__\nabsent __set__\nabsent __delete__\n"
            "absent __set_name__\nabsent __setattr__\nabsent __delattr__\n"},
        {"class S:\n"
         "    def __setattr__(self, name, value): object.__setattr__(self, name, value * 2)\n"
         "    def __delattr__(self, name): object.__delattr__(self, 'x')\n"
         "s = S()\ns.x = 4\nout(s.x)\ndel s.y\nout('x' in s.__dict__)\nobject.__delattr__(s, 'x')\n",
            "8\nFalse\nAttributeError: no such attribute\n"},
        // Accessors added to a class after its creation take part in later stores.
        {"class A:\n    pass\n"
         "a = A()\na.v = 1\n"
         "A.v = property(lambda self: 'prop', lambda self, x: out('set', x))\n"
         "a.v = 5\nout(a.v)\n"
         "A.__setattr__ = lambda self, n, v: out('hook', n, v)\n"
         "a.w = 3\ndel A.__setattr__\na.w = 4\nout(a.w)\n",
            "set 5\n1\nhook w 3\n4\n"},
        {"object.__setattr__(1, 'a', 2)\n", "TypeError: arg must be user-type\n"},
        {"class A:\n    pass\nobject.__setattr__(A(), 1, 2)\n", "TypeError: \n"},
        {"class A:\n    pass\ndel A().x\n", "AttributeError: can't set attribute 'x'\n"},
    });
}

// The order of steps decides the result: the property is refused once B derives from A, and
// accepted while A has no subclass. The second case creates a new class A, so the state of the
// first one does not carry over.
TEST_F(ClassTest, SpecialAccessorsOnSubclassedClass) {
    expect_runs({
        {"class A:\n    pass\nclass B(A):\n    pass\nA.p = property(lambda self: 1)\n",
            "AttributeError: can't add special method to already-subclassed class\n"},
        // Before any subclass exists the class takes the property and uses it.
        {"class A:\n    pass\nA.p = property(lambda self: 1)\nout(A().p)\n", "1\n"},
    });
}

// The extra 100 in __radd__ marks the reflected path: 3 + V(1) is 1 + 3 + 100 = 104. For V(7) +
// W(), V.__add__ returns NotImplemented and W.__radd__ is tried next. V(1) + 3 finds no reflected
// method that accepts it and raises. += has no __iadd__ here and falls back to __add__, and a
// class with __iter__ but no __contains__ is searched item by item.
TEST_F(ClassTest, OperatorsAndReflection) {
    expect_runs({
        {"class V:\n"
         "    def __init__(self, x): self.x = x\n"
         "    def __add__(self, o):\n"
         "        if not isinstance(o, V): return NotImplemented\n"
         "        return V(self.x + o.x)\n"
         "    def __radd__(self, o): return V(self.x + o + 100)\n"
         "    def __neg__(self): return V(-self.x)\n"
         "    def __repr__(self): return 'V(%d)' % self.x\n"
         "class W:\n    def __radd__(self, o): return 'W.radd ' + repr(o)\n"
         "out(V(1) + V(2), 3 + V(1), -V(5), V(7) + W())\n"
         "v = V(1)\nv += V(1)\nout(v)\n"
         "V(1) + 3\n",
            "V(3) V(104) V(-5) W.radd V(7)\nV(2)\nTypeError: unsupported types for __add__: 'V', 'int'\n"},
        {"class O:\n    pass\nO() - 1\n", "TypeError: unsupported types for __sub__: 'O', 'int'\n"},
        {"class O:\n    pass\n-O()\n", "TypeError: unsupported type for __neg__: 'O'\n"},
        {"class C:\n"
         "    def __contains__(self, x): return x == 3\n"
         "class I:\n"
         "    def __iter__(self): return iter([1, 2])\n"
         "out(3 in C(), 4 in C(), 2 in I(), 5 not in I())\n",
            "True False True True\n"},
    });
}

// != is derived by negating __eq__. A class that defines __eq__ without __hash__ is unhashable,
// since equal objects could otherwise hash differently. With both defined, a second H(1) finds the
// entry stored under the first. sorted() leaves l in its old order, as the third printed value
// shows, and l.sort() changes it in place.
TEST_F(ClassTest, EqualityHashingAndOrdering) {
    expect_runs({
        {"class P:\n"
         "    def __init__(self, k): self.k = k\n"
         "    def __eq__(self, o): return self.k == o.k\n"
         "    def __lt__(self, o): return self.k < o.k\n"
         "a, b = P(1), P(1)\n"
         "out(a == b, a != b, a < P(2), P(3) < a)\n"
         "hash(a)\n",
            "True False True False\nTypeError: unsupported type for __hash__: 'P'\n"},
        {"class H:\n"
         "    def __init__(self, k): self.k = k\n"
         "    def __eq__(self, o): return self.k == o.k\n"
         "    def __hash__(self): return self.k * 3\n"
         "d = {H(1): 'one'}\nout(hash(H(5)), d[H(1)])\n",
            "15 one\n"},
        // Without __eq__ and __hash__: identity equality and hashing.
        {"class N:\n    pass\na = N()\nout(a == a, a == N(), a != N(), hash(a) == hash(a), {a: 1}[a])\n",
            "True False True True 1\n"},
        {"class P:\n"
         "    def __init__(self, k): self.k = k\n"
         "    def __lt__(self, o): return self.k < o.k\n"
         "    def __repr__(self): return str(self.k)\n"
         "l = [P(3), P(1), P(2)]\nout(sorted(l), min(l), l)\nl.sort(reverse=True)\nout(l)\n",
            "[1, 2, 3] 1 [3, 1, 2]\n[3, 2, 1]\n"},
    });
}

// __bool__ decides truth when it is present; otherwise a length of 0 makes the object false. A
// __bool__ that returns 1 is accepted, where CPython demands a bool. A negative length or an
// __int__ result that is not an integer raises a TypeError with an empty message.
TEST_F(ClassTest, ProtocolMethods) {
    expect_runs({
        {"class Box:\n"
         "    def __init__(self): self.d = {}\n"
         "    def __getitem__(self, k): return self.d[k]\n"
         "    def __setitem__(self, k, v): self.d[k] = v\n"
         "    def __delitem__(self, k): del self.d[k]\n"
         "    def __len__(self): return len(self.d)\n"
         "    def __bool__(self): return 'x' in self.d\n"
         "    def __call__(self, a, b=2): return a + b\n"
         "b = Box()\nb['x'] = 1\nb['y'] = 2\ndel b['y']\n"
         "out(b['x'], len(b), not not b, b(1), b(1, b=5), callable(b), callable(Box))\n",
            "1 1 True 3 6 True True\n"},
        {"class Empty:\n    def __len__(self): return 0\nout(not Empty(), callable(Empty()))\n", "True False\n"},
        {"class One:\n    def __bool__(self): return 1\nout(not One())\n", "False\n"},
        {"class N:\n    pass\nN()()\n", "TypeError: 'N' object isn't callable\n"},
        {"class L:\n    def __len__(self): return -1\nlen(L())\n", "TypeError: \n"},
        {"class Q:\n    def __int__(self): return 'x'\nint(Q())\n", "TypeError: \n"},
    });
}

// Count lowers n before returning it, so Count(3) yields 2, 1, 0. With __getitem__ alone the index
// runs 0, 1, 2, and the IndexError at 3 ends the iteration quietly, while a ValueError passes
// through. The result of __iter__ must itself be an iterator, but next() needs just __next__.
TEST_F(ClassTest, Iteration) {
    expect_runs({
        {"class Count:\n"
         "    def __init__(self, n): self.n = n\n"
         "    def __iter__(self): return self\n"
         "    def __next__(self):\n"
         "        if self.n == 0: raise StopIteration\n"
         "        self.n -= 1\n"
         "        return self.n\n"
         "out(collect(Count(3)), [x * 2 for x in Count(2)])\n",
            "[2, 1, 0] [2, 0]\n"},
        // Only __getitem__: subscription from 0 until IndexError.
        {"class Seq:\n"
         "    def __getitem__(self, i):\n"
         "        if i >= 3: raise IndexError\n"
         "        return i * i\n"
         "out(collect(Seq()), 4 in Seq(), 1 in Seq())\n",
            "[0, 1, 4] True True\n"},
        {"class Bad:\n    def __getitem__(self, i): raise ValueError('boom')\ncollect(Bad())\n", "ValueError: boom\n"},
        {"class No:\n    pass\nfor x in No(): pass\n", "TypeError: 'No' object isn't iterable\n"},
        {"class It:\n    def __iter__(self): return 1\nfor x in It(): pass\n", "TypeError: 'int' object isn't an iterator\n"},
        {"class It:\n    def __next__(self): return 1\nout(next(It()))\n", "1\n"},
    });
}

// __exit__ returns True, which swallows the ValueError, so "after" is reached. The raised value is
// a class, and that same class arrives as t.
TEST_F(ClassTest, ContextManagers) {
    expect_runs({
        {"class Ctx:\n"
         "    def __init__(self, tag): self.tag = tag\n"
         "    def __enter__(self):\n        out('enter', self.tag)\n        return self\n"
         "    def __exit__(self, t, v, tb):\n        out('exit', self.tag, t is ValueError)\n        return True\n"
         "with Ctx('a') as c:\n    out('body', c.tag)\n    raise ValueError\n"
         "out('after')\n",
            "enter a\nbody a\nexit a True\nafter\n"},
    });
}

// str() falls back to __repr__ when a class has no __str__. S inherits __repr__ from R, so
// repr(S()) and the list item show R!. A __repr__ result that is not a string is printed as it is,
// here 5, instead of raising.
TEST_F(ClassTest, PrintingRepr) {
    expect_runs({
        {"class R:\n    def __repr__(self): return 'R!'\n"
         "class S(R):\n    def __str__(self): return 'S!'\n"
         "out(R(), repr(R()), S(), repr(S()), [S()])\n",
            "R! R! S! R! [R!]\n"},
        {"class N:\n    pass\nout(repr(N()).startswith('<N object at '))\n", "True\n"},
        {"class T:\n    def __repr__(self): return 5\nout(T())\n", "5\n"},
    });
}

// __init__ runs only if __new__ returned an instance of the class: B(1) yields 42 with no "init"
// line. For B(0) the line "init 0" comes before "B", because the argument of out() is evaluated
// first. A plain object() has no member storage, so storing x fails.
TEST_F(ClassTest, InitAndNew) {
    expect_runs({
        {"class A:\n    def __init__(self): return 1\nA()\n", "TypeError: __init__() should return None, not 'int'\n"},
        // __new__ returning another type skips __init__.
        {"class B:\n"
         "    def __new__(cls, x):\n        if x: return 42\n        return object.__new__(cls)\n"
         "    def __init__(self, x): out('init', x)\n"
         "out(B(1))\nout(type(B(0)).__name__)\n",
            "42\ninit 0\nB\n"},
        {"object.__new__(int)\n", "TypeError: __new__ arg must be a user-type\n"},
        {"object(1)\n", "TypeError: function takes 0 positional arguments but 1 were given\n"},
        {"o = object()\no.x = 1\n", "AttributeError: can't set attribute 'x'\n"},
    });
}

// The native part of an instance is a separate object that has to exist before it is used. It is
// made by super().__init__() or, failing that, after __init__ from the same arguments, as T([9,
// 8]) shows. U.append runs inside __init__ before either has happened and raises. Two native bases
// such as list and dict cannot share one instance.
TEST_F(ClassTest, BuiltinBases) {
    expect_runs({
        {"class ML(list):\n"
         "    def total(self): return self[0] + self[-1]\n"
         "m = ML([1, 2, 3])\nm.append(4)\nm += [5]\n"
         "out(m.total(), len(m), m, type(m).__name__, isinstance(m, list), collect(m) == [1, 2, 3, 4, 5])\n",
            "6 5 [1, 2, 3, 4, 5] ML True True\n"},
        {"class MD(dict):\n"
         "    def __init__(self, **kw):\n        super().__init__(**kw)\n        self.extra = 1\n"
         "d = MD(a=1)\nd['b'] = 2\nout(d['a'], d['b'], len(d), d.extra, 'a' in d)\n",
            "1 2 2 1 True\n"},
        {"class MI(int):\n    def double(self): return self * 2\n"
         "i = MI(21)\nout(i.double(), i + 1, 1 + i, i == 21, hash(i) == hash(21), -i)\n",
            "42 22 22 True True -21\n"},
        // Without super().__init__() the built-in base is made after __init__, with its arguments.
        {"class T(list):\n    def __init__(self, items):\n        self.n = 7\n"
         "t = T([9, 8])\nout(t.n, t, len(t))\n",
            "7 [9, 8] 2\n"},
        // A __new__ that makes the instance itself still gets the built-in base constructed.
        {"class N(list):\n    def __new__(cls, items): return object.__new__(cls)\n"
         "n = N([4, 5])\nout(n, len(n), type(n).__name__)\n",
            "[4, 5] 2 N\n"},
        {"class U(list):\n    def __init__(self):\n        self.append(1)\nU()\n",
            "NotImplementedError: Call super().__init__() before accessing native object.\n"},
        {"class P(tuple):\n    pass\np = P((1, 2))\np.tag = 't'\nout(p, p.tag, p[1], len(p))\n", "(1, 2) t 2 2\n"},
        {"class X(list, dict):\n    pass\n", "TypeError: multiple bases have instance lay-out conflict\n"},
        {"class Y(type(len)):\n    pass\n", "TypeError: type 'function' isn't an acceptable base type\n"},
    });
}

// args, str and repr come from the native exception inside the instance. E passes 'code 5' to the
// base and keeps the number 5 as its own member code. Raising S, a subclass of StopIteration, from
// __next__ ends the iteration as StopIteration itself would.
TEST_F(ClassTest, ExceptionSubclasses) {
    expect_runs({
        {"class MyErr(ValueError):\n    pass\n"
         "try:\n    raise MyErr('bad', 2)\n"
         "except ValueError as e:\n    out(type(e).__name__, e.args, repr(e), isinstance(e, Exception))\n"
         "raise MyErr('msg')\n",
            "MyErr ('bad', 2) MyErr('bad', 2) True\nMyErr: msg\n"},
        {"class E(Exception):\n"
         "    def __init__(self, code):\n        super().__init__('code %d' % code)\n        self.code = code\n"
         "try:\n    raise E(5)\nexcept E as e:\n    out(e.code, e, e.args)\n",
            "5 code 5 ('code 5',)\n"},
        // Chaining attributes go to the exception object inside the instance.
        {"class E(Exception):\n    pass\n"
         "try:\n    try:\n        raise KeyError(1)\n    except KeyError as k:\n        raise E('outer') from k\n"
         "except E as e:\n    out(type(e.__cause__).__name__, e.__suppress_context__, 'x')\n",
            "KeyError True x\n"},
        {"class S(StopIteration):\n    pass\n"
         "class It:\n    def __iter__(self): return self\n    def __next__(self): raise S\n"
         "out(collect(It()))\n",
            "[]\n"},
    });
}

// The three-argument form wants a tuple of types as bases and a dict as members; each of the three
// wrong inputs raises a TypeError without text. Tuples of classes may nest, as in (str, (int,)).
// isinstance shares its check with issubclass, so its error message names issubclass().
TEST_F(ClassTest, TypeCallsAndSubclassTests) {
    expect_runs({
        {"C = type('C', (), {'x': 3, 'f': lambda self: self.x + 1})\n"
         "D = type('D', (C,), {})\n"
         "out(D().f(), type(D()) is D, type(3) is int, D.__name__, issubclass(D, C), issubclass(C, D))\n",
            "4 True True D True False\n"},
        {"type(1, 2)\n", "TypeError: type takes 1 or 3 arguments\n"},
        {"type('A', [], {})\n", "TypeError: \n"},
        {"type('A', (), [])\n", "TypeError: \n"},
        {"type('A', (1,), {})\n", "TypeError: \n"},
        {"type(None)()\n", "TypeError: can't create 'NoneType' instances\n"},
        {"class A:\n    pass\nclass B(A):\n    pass\n"
         "out(isinstance(B(), A), isinstance(B(), (int, A)), isinstance(1, (str, (int,))), isinstance(1, object),"
         " issubclass(B, object), isinstance(A(), B))\n",
            "True True False True True False\n"},
        {"issubclass(1, int)\n", "TypeError: issubclass() arg 1 must be a class\n"},
        {"isinstance(1, 1)\n", "TypeError: issubclass() arg 2 must be a class or a tuple of classes\n"},
    });
}

// A class body runs with its own dictionary as locals. When the body raises, the module's locals
// have to come back, or the following store of z would land in the dictionary of the failed class.
TEST_F(ClassTest, FailingClassBodyRestoresLocals) {
    expect_runs({
        {"try:\n    class A:\n        y = 1\n        raise ValueError\nexcept ValueError:\n    pass\n"
         "z = 2\nout(z)\n",
            "2\n"},
    });
    // The module-level store went to the module, not to the abandoned class dictionary.
    qn_obj_t z = qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("z")));
    // Printing z is not enough as a check, since a lookup through the wrong locals would find it
    // too. Reading dict_main directly shows where the store went.
    EXPECT_EQ(z, QN_OBJ_NEW_SMALL_INT(2));
}

// Method calls, member reads and writes, properties, super calls and special methods of an
// existing instance run without heap allocation: the loop runs with the heap locked.
TEST_F(ClassTest, DispatchOnExistingInstancesDoesNotAllocate) {
    // Everything that needs memory, such as the classes, both instances and the loop function, is
    // created here before the heap is locked. An empty result means the script ran without output
    // or exception; ASSERT stops the test otherwise, as loop would not exist. In the loop a.x
    // climbs from 1 to 100 while b.x stays 0, so a == b is false each round and its extra 1 is not
    // added.
    ASSERT_EQ(run("class Base:\n"
                  "    def m(self, d): self.x = self.x + d\n"
                  "class A(Base):\n"
                  "    def __init__(self): self.x = 0\n"
                  "    def m(self, d): super().m(d)\n"
                  "    @property\n    def p(self): return self.x\n"
                  "    def __getitem__(self, i): return i\n"
                  "    def __eq__(self, o): return self.x == o.x\n"
                  "    def __len__(self): return 3\n"
                  "a = A()\nb = A()\n"
                  "def loop(n):\n"
                  "    t = 0\n"
                  "    for i in range(n):\n"
                  "        a.m(1)\n"
                  "        t = t + a.p + a[2] + len(a)\n"
                  "        if a == b: t = t + 1\n"
                  "    return t\n"),
        "");
    // Looked up before the lock, because interning the name may itself need memory.
    qn_obj_t loop = qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("loop")));
    qn_obj_t result = QN_OBJ_NULL;
    gc_lock();
    // The exception is caught while the heap is still locked, so that gc_unlock below is reached
    // on failure as well.
    qn_obj_t exc = qn_test_catch([&] { result = qn_call_function_1(loop, QN_OBJ_NEW_SMALL_INT(100)); });
    gc_unlock();
    // Checked after the unlock, since building the message may need the heap. gtest evaluates the
    // streamed part only on a mismatch, so the text is not requested for a null exception.
    EXPECT_EQ(exc, QN_OBJ_NULL) << qn_test_exception_text(exc);
    // p sums 1..100, the item and the length add 5 per round.
    EXPECT_EQ(result, QN_OBJ_NEW_SMALL_INT(5050 + 500));
}

} // namespace
