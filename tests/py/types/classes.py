class Animal:
    kind = "animal"

    def __init__(self, name):
        self.name = name

    def speak(self):
        return "%s makes a sound" % self.name

    def __repr__(self):
        return "Animal(%r)" % self.name


class Dog(Animal):
    def speak(self):
        return super().speak() + " (woof)"


class Vec:
    def __init__(self, x, y):
        self.x, self.y = x, y

    def __add__(self, other):
        return Vec(self.x + other.x, self.y + other.y)

    def __eq__(self, other):
        return self.x == other.x and self.y == other.y

    def __hash__(self):
        return hash((self.x, self.y))

    def __lt__(self, other):
        return (self.x, self.y) < (other.x, other.y)

    def __len__(self):
        return 2

    def __getitem__(self, i):
        return (self.x, self.y)[i]

    @property
    def norm1(self):
        return abs(self.x) + abs(self.y)

    @staticmethod
    def zero():
        return Vec(0, 0)

    @classmethod
    def unit(cls):
        return cls(1, 1)


d = Dog("rex")
print(d.speak(), d.kind, isinstance(d, Animal), issubclass(Dog, Animal), repr(d))
v = Vec(1, 2) + Vec(3, 4)
print(v.x, v.y, v == Vec(4, 6), len(v), list(v), v.norm1, Vec.zero().x, Vec.unit().y)
print(sorted([Vec(2, 1), Vec(1, 5), Vec(1, 2)])[0].y, len({Vec(1, 1), Vec(1, 1)}))


class Ctx:
    def __init__(self, tag):
        self.tag = tag

    def __enter__(self):
        print("enter", self.tag)
        return self

    def __exit__(self, *exc):
        print("exit", self.tag)
        return False


for i in range(2):
    with Ctx("outer"):
        with Ctx("inner"):
            if i == 1:
                break
            print("body")
print("after")


class Counter:
    def __init__(self, n):
        self.n = n

    def __iter__(self):
        return self

    def __next__(self):
        if self.n <= 0:
            raise StopIteration
        self.n -= 1
        return self.n


print(list(Counter(4)))


class MyList(list):
    def total(self):
        return sum(self)


ml = MyList([1, 2, 3])
ml.append(4)
print(ml.total(), len(ml))


class MyError(Exception):
    pass


try:
    raise MyError("custom")
except Exception as e:
    print(type(e).__name__, e)


class Callable:
    def __call__(self, x):
        return x * 2


print(Callable()(21))
