// The math module: accuracy against double-precision references, single-precision limits,
// exact integer results and the allocation-free float path.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "py/objint.h"
#include "py/objmodule.h"
#include "tests/unit/qn_test.h"

namespace {

// The helpers reach the module in two ways. fun() and call() fetch the function as an attribute
// and call it with boxed arguments, so no script is compiled; eval() and error_of() run a small
// script that imports math first, which also covers literals, operators and large ints in the
// expression.
class ModMathTest : public QnTest {
protected:
    static qn_obj_t fun(const char *name) {
        return qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_math), qstr_from_str(name));
    }
    static qn_obj_t call(const char *name, qn_obj_t a) {
        return qn_call_function_1(fun(name), a);
    }
    static qn_obj_t call(const char *name, qn_obj_t a, qn_obj_t b) {
        return qn_call_function_2(fun(name), a, b);
    }
    // The script assigns the result to _ in the main module's dictionary, where the last line
    // looks it up. A raised exception is only recorded as a failed expectation and the lookup
    // still runs, so expr should be one that yields a value; error_of() is for those that raise.
    static qn_obj_t eval(const char *expr) {
        std::string src = std::string("import math\n_ = ") + expr + "\n";
        qn_obj_t exc = qn_test_exec(src.c_str());
        EXPECT_EQ(exc, QN_OBJ_NULL) << expr << ": " << (exc ? qn_test_exception_text(exc) : "");
        return qn_obj_dict_get(QN_OBJ_FROM_PTR(&QN_STATE_VM(dict_main)), QN_OBJ_NEW_QSTR(qstr_from_str("_")));
    }
    static std::string error_of(const char *expr) {
        std::string src = std::string("import math\n") + expr + "\n";
        qn_obj_t exc = qn_test_exec(src.c_str());
        // A plain text stands for success, so a case that unexpectedly passes shows up as a
        // readable mismatch.
        return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
    }
    static size_t heap_used() {
        gc_info_t info;
        gc_info(&info);
        return info.used;
    }
};

// Relative error allowed: single precision, two mantissa bits dropped by boxing.
constexpr double TOLERANCE = 1e-6;

// Below magnitude 1 the bound is absolute, above it relative: for want 0.001 the error may be
// 1e-6, for want 1000 it may be 1e-3. A NaN or infinite got never matches a finite want, because
// the comparison is then false.
bool close_to(double got, double want) {
    // These need their own branch: infinity minus infinity is NaN, which would fail the comparison
    // below even for a correct result. Infinities must also agree in sign.
    if (isnan(want) || isinf(want)) {
        return isnan(want) ? isnan(got) : got == want;
    }
    return fabs(got - want) <= TOLERANCE * fmax(1.0, fabs(want));
}

TEST_F(ModMathTest, OneArgumentFunctionsFollowDoublePrecisionReferences) {
    struct {
        const char *name;
        double (*reference)(double);
        double lo, hi;
    } cases[] = {
        {"sqrt", sqrt, 0, 1e6}, {"exp", exp, -80, 80}, {"log", log, 1e-6, 1e6}, {"log2", log2, 1e-6, 1e6},
        {"log10", log10, 1e-6, 1e6}, {"sin", sin, -10, 10}, {"cos", cos, -10, 10}, {"tan", tan, -1.5, 1.5},
        {"asin", asin, -1, 1}, {"acos", acos, -1, 1}, {"atan", atan, -100, 100}, {"sinh", sinh, -80, 80},
        {"cosh", cosh, -80, 80}, {"tanh", tanh, -10, 10}, {"asinh", asinh, -1e6, 1e6}, {"acosh", acosh, 1, 1e6},
        {"atanh", atanh, -0.999, 0.999}, {"fabs", fabs, -1e6, 1e6},
    };
    const int steps = 97;
    for (auto &c : cases) {
        // The bound is inclusive, so both ends of each range are sampled: for asin the last step
        // gives -1 + 2 * 97 / 97 = 1, the edge of its domain.
        for (int i = 0; i <= steps; i++) {
            float x = (float)(c.lo + (c.hi - c.lo) * i / steps);
            qn_obj_t arg = qn_obj_new_float(x);
            // The reference sees the argument as boxed.
            double want = c.reference(qn_obj_float_get(arg));
            qn_obj_t got = call(c.name, arg);
            // Stops the test here, since the next check reads the result as a float.
            ASSERT_TRUE(qn_obj_is_float(got)) << c.name;
            EXPECT_TRUE(close_to(qn_obj_float_get(got), want)) << c.name << "(" << x << ") = "
                                                             << qn_obj_float_get(got) << ", want " << want;
        }
    }
}

TEST_F(ModMathTest, TwoArgumentFunctionsFollowDoublePrecisionReferences) {
    struct {
        const char *name;
        double (*reference)(double, double);
    } cases[] = {{"pow", pow}, {"atan2", atan2}, {"fmod", fmod}, {"copysign", copysign}, {"hypot", hypot}};
    // Positive bases keep pow real for fractional exponents, and no y is zero, so fmod has a
    // divisor. All values need only a few mantissa bits (77.5 is 1001101.1 in binary), so boxing
    // leaves them unchanged and the reference can take x and y directly.
    const float xs[] = {0.5f, 1.5f, 2, 3.25f, 10, 77.5f};
    const float ys[] = {-3, -1.5f, -0.25f, 0.5f, 2, 7.75f};
    for (auto &c : cases) {
        for (float x : xs) {
            for (float y : ys) {
                qn_obj_t got = call(c.name, qn_obj_new_float(x), qn_obj_new_float(y));
                EXPECT_TRUE(close_to(qn_obj_float_get(got), c.reference(x, y))) << c.name << "(" << x << ", " << y
                                                                                << ")";
            }
        }
    }
}

TEST_F(ModMathTest, ResultsBeyondSinglePrecisionAreRangeErrors) {
    // Finite in double precision, infinite in single precision.
    const char *cases[] = {
        "math.exp(89)", "math.sinh(-90)", "math.cosh(90)", "math.pow(10, 39)", "math.pow(2.0, 128)",
        "math.ldexp(1.0, 128)", "math.ldexp(3.0, 127)",
    };
    // The largest single-precision value is about 3.4e38, while exp(89) is about 4.5e38 and
    // ldexp(3.0, 127) is 1.5 * 2 ** 128.
    for (const char *expr : cases) {
        EXPECT_EQ(error_of(expr), "OverflowError: math range error") << expr;
    }
    // Just inside the range, and underflow to zero without an error.
    EXPECT_TRUE(close_to(qn_obj_float_get(eval("math.exp(88)")), exp(88.0)));
    // About 7.7e-53, far below the smallest subnormal single, 2 ** -149.
    EXPECT_EQ(qn_obj_float_get(eval("math.exp(-120)")), 0.0f);
    EXPECT_EQ(qn_obj_float_get(eval("math.ldexp(1.0, -200)")), 0.0f);
    // Overflow by a huge or hugely negative int exponent.
    EXPECT_EQ(error_of("math.ldexp(1.0, 1 << 100)"), "OverflowError: math range error");
    EXPECT_EQ(qn_obj_float_get(eval("math.ldexp(1.0, -(1 << 100))")), 0.0f);
    // Degrees and hypot overflow quietly to infinity.
    EXPECT_TRUE(isinf(qn_obj_float_get(eval("math.degrees(3e38)"))));
    // Each argument fits, but the true result is about 4.2e38.
    EXPECT_TRUE(isinf(qn_obj_float_get(eval("math.hypot(3e38, 3e38)"))));
}

// The wanted values come from logarithm rules, as the ints themselves cannot become
// single-precision floats: log(2 ** 1000) is 1000 * log(2), and log(10 ** 80, 10 ** 40) is 80 / 40
// = 2. For 2 ** 128 - 1 the difference from 128 is far below the tolerance.
TEST_F(ModMathTest, LogarithmsOfIntsBeyondTheFloatRange) {
    struct {
        const char *expr;
        double want;
    } cases[] = {
        {"math.log(2 ** 1000)", 1000 * log(2.0)},
        {"math.log2(2 ** 1000)", 1000},
        {"math.log2(2 ** 127)", 127},
        {"math.log2(2 ** 128 - 1)", 128},
        {"math.log10(10 ** 100)", 100},
        {"math.log(3 ** 500)", 500 * log(3.0)},
        {"math.log(10 ** 80, 10 ** 40)", 2},
        {"math.log(10 ** 80, 10)", 80},
    };
    for (auto &c : cases) {
        EXPECT_TRUE(close_to(qn_obj_float_get(eval(c.expr)), c.want)) << c.expr;
    }
    // The sign has to survive the large-int path, or this would return the logarithm of the
    // magnitude.
    EXPECT_EQ(error_of("math.log(-(2 ** 1000))"), "ValueError: math domain error");
    // Ints of any size are finite.
    EXPECT_EQ(qn_test_print(eval("(math.isinf(10 ** 60), math.isnan(10 ** 60), math.isfinite(-10 ** 60))")),
        "(False, False, True)");
}

// The cases straddle size limits: 12! fits in 32 bits and 13! does not, and 34! is the last
// factorial below 2 ** 128. The first gcd is 2 ** 70 * 3, and negative operands still give a
// positive gcd. trunc(-7.75) is -7, where floor would give -8.
TEST_F(ModMathTest, IntegerResultsAreExact) {
    struct {
        const char *expr;
        const char *want;
    } cases[] = {
        {"math.factorial(12)", "479001600"},
        {"math.factorial(13)", "6227020800"},
        {"math.factorial(34)", "295232799039604140847618609643520000000"},
        {"math.factorial(50)", "30414093201713378043612608166064768844377641568960512000000000000"},
        {"math.gcd(2 ** 80 * 3, 2 ** 70 * 9)", "3541774862152233910272"},
        {"math.gcd(-(2 ** 40), 0)", "1099511627776"},
        {"math.gcd(-2 ** 30, -2 ** 30)", "1073741824"},
        {"math.gcd(10 ** 30 + 1, 10 ** 30)", "1"},
        {"math.floor(-2.0 ** 100)", "-1267650600228229401496703205376"},
        {"math.ceil(1.5 * 2 ** 40)", "1649267441664"},
        {"math.trunc(-7.75)", "-7"},
        {"math.floor(10 ** 40 + 1)", "10000000000000000000000000000000000000001"},
        {"math.floor(True)", "1"},
    };
    // Printed text is compared so that each digit counts; a tolerance would hide a wrong low
    // digit.
    for (auto &c : cases) {
        EXPECT_EQ(qn_test_print(eval(c.expr)), c.want) << c.expr;
    }
    // Small results are small ints.
    EXPECT_TRUE(qn_obj_is_small_int(eval("math.gcd(2 ** 40, 6)")));
    EXPECT_TRUE(qn_obj_is_small_int(eval("math.factorial(12)")));
    // The argument itself does not fit a machine word, so the error comes from converting it, not
    // from the size of a product.
    EXPECT_EQ(error_of("math.factorial(2 ** 40)"), "OverflowError: overflow converting long int to machine word");
}

// The int column is 1 except for atanh, which has a pole there, and acosh gets 1.5 because its
// domain starts at 1.
TEST_F(ModMathTest, FloatAndSmallIntArgumentsAllocateNothing) {
    // Each function with a float and a small-int argument inside its domain.
    struct {
        const char *name;
        float x;
        int n;
    } one_arg[] = {
        {"sqrt", 0.5f, 1}, {"exp", 0.5f, 1}, {"log", 0.5f, 1}, {"log2", 0.5f, 1}, {"log10", 0.5f, 1},
        {"sin", 0.5f, 1}, {"cos", 0.5f, 1}, {"tan", 0.5f, 1}, {"asin", 0.5f, 1}, {"acos", 0.5f, 1},
        {"atan", 0.5f, 1}, {"sinh", 0.5f, 1}, {"cosh", 0.5f, 1}, {"tanh", 0.5f, 1}, {"asinh", 0.5f, 1},
        {"acosh", 1.5f, 1}, {"atanh", 0.5f, 0}, {"fabs", 0.5f, 1}, {"degrees", 0.5f, 1}, {"radians", 0.5f, 1},
        {"isfinite", 0.5f, 1}, {"isinf", 0.5f, 1}, {"isnan", 0.5f, 1}, {"floor", 0.5f, 1}, {"ceil", 0.5f, 1},
        {"trunc", 0.5f, 1},
    };
    // ldexp takes an int exponent; the others a float or an int.
    const char *two_args[] = {"pow", "atan2", "fmod", "copysign", "hypot", "log", "ldexp"};
    // Functions are looked up before the first heap reading, so whatever the lookups allocate
    // stays out of the measurement.
    qn_obj_t one_arg_funs[QN_ARRAY_SIZE(one_arg)];
    qn_obj_t two_arg_funs[QN_ARRAY_SIZE(two_args)];
    for (size_t i = 0; i < QN_ARRAY_SIZE(one_arg); i++) {
        one_arg_funs[i] = fun(one_arg[i].name);
    }
    for (size_t i = 0; i < QN_ARRAY_SIZE(two_args); i++) {
        two_arg_funs[i] = fun(two_args[i]);
    }
    qn_obj_t three = QN_OBJ_NEW_SMALL_INT(3);
    qn_obj_t half = qn_obj_new_float(0.5f);
    size_t used = heap_used();
    // Even rounds pass floats and odd rounds small ints. The float arguments are boxed inside the
    // loop, so boxing must not touch the heap either.
    for (int round = 0; round < 100; round++) {
        bool floats = round % 2 == 0;
        for (size_t i = 0; i < QN_ARRAY_SIZE(one_arg); i++) {
            qn_call_function_1(one_arg_funs[i],
                floats ? qn_obj_new_float(one_arg[i].x) : QN_OBJ_NEW_SMALL_INT(one_arg[i].n));
        }
        for (size_t i = 0; i < QN_ARRAY_SIZE(two_args); i++) {
            // ldexp gets the int 3 even in float rounds, where the other functions get 0.5.
            bool int_second = !floats || strcmp(two_args[i], "ldexp") == 0;
            qn_call_function_2(two_arg_funs[i], floats ? qn_obj_new_float(2.5f) : three, int_second ? three : half);
        }
    }
    // Equality over 100 rounds means that even one small allocation left behind by a single call
    // would show.
    EXPECT_EQ(heap_used(), used);
}

} // namespace
