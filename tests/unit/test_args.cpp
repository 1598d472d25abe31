// Argument binding of bytecode functions, and the argument checks of built-in functions.
#include <functional>
#include <string>
#include <vector>

#include "py/argcheck.h"
#include "py/objtuple.h"
#include "py/vm.h"
#include "tests/unit/qn_asm.h"

namespace {

// A call and the repr of its result or the text of its exception.
struct BindCase {
    // call() moves the positional entries ahead of the keywords and keeps the order within each
    // group, so a table row may list them in either order.
    std::vector<Arg> args;
    const char *expected;
};

// Runs hand-assembled functions whose bodies mostly just return their locals as a tuple, so that
// the repr of the result shows what each slot held after binding.
class ArgsTest : public QnAsmTest {
protected:
    // All cases of a table call the same function object, so a binding that changed its defaults
    // or reused a dict would show up in a later row.
    void expect_binds(qn_obj_t fun, const std::vector<BindCase> &cases) {
        for (const BindCase &c : cases) {
            std::string desc;
            for (const Arg &a : c.args) {
                desc += std::string(a.name ? a.name : "") + "=" + qn_test_print(a.value) + " ";
            }
            // A mismatch does not stop the loop. desc tells which row failed, for example "=1 c=3
            // " for f(1, c=3).
            EXPECT_EQ(call(fun, c.args), c.expected) << desc;
        }
    }
};

TEST_F(ArgsTest, AllParameterKinds) {
    // def f(a, b=2, *args, c, d=4, **kw): slots a b c d args kw
    qn_obj_t kw_defaults = qn_obj_new_dict(1);
    // Defaults of keyword-only parameters are looked up by name, so the dict is keyed by the
    // interned string and needs no entry for c.
    qn_obj_dict_store(kw_defaults, QN_OBJ_NEW_QSTR(qstr_from_str("d")), small(4));
    qn_obj_t pos_defaults_items[] = {small(2)};
    qn_obj_t def_args[] = {qn_obj_new_tuple(1, pos_defaults_items), kw_defaults};
    // The 1 counts positional defaults, here the one for b; the default of d is announced by
    // QN_SCOPE_FLAG_DEFKWARGS. Four names but six slots: the tuple of extra positionals takes slot
    // 4 and the dict of extra keywords slot 5, after the named parameters.
    qn_obj_t f = make_fun(2, 2, 1, QN_SCOPE_FLAG_VARARGS | QN_SCOPE_FLAG_VARKEYWORDS | QN_SCOPE_FLAG_DEFKWARGS,
        {"a", "b", "c", "d"}, 6, {}, return_locals(6), def_args);
    // In the second row 1 and 2 fill a and b, 3 is left over for the tuple, c takes 5, d falls
    // back to 4 and the unknown e goes to the dict. Two rows pass a name twice: a collides with a
    // filled slot, e with an entry already in the dict.
    expect_binds(f,
        {
            {{{nullptr, small(1)}, {"c", small(3)}}, "(1, 2, 3, 4, (), {})"},
            {{{nullptr, small(1)}, {nullptr, small(2)}, {nullptr, small(3)}, {"c", small(5)}, {"e", small(6)}},
                "(1, 2, 5, 4, (3,), {'e': 6})"},
            {{{"c", small(3)}, {"b", small(7)}, {"a", small(8)}, {"d", small(9)}}, "(8, 7, 3, 9, (), {})"},
            {{{"c", small(1)}}, "TypeError: function missing required positional argument #0"},
            {{{nullptr, small(1)}, {nullptr, small(2)}}, "TypeError: function missing required keyword argument 'c'"},
            {{{nullptr, small(1)}, {"a", small(2)}, {"c", small(3)}},
                "TypeError: function got multiple values for argument 'a'"},
            {{{nullptr, small(1)}, {"c", small(3)}, {"e", small(1)}, {"e", small(2)}},
                "TypeError: function got multiple values for argument 'e'"},
        });
}

TEST_F(ArgsTest, KeywordNameAsStrObject) {
    // def g(a, b): a caller from C may pass a name that is not interned.
    qn_obj_t g = make_fun(2, 0, 0, 0, {"a", "b"}, 2, {}, return_locals(2), nullptr);
    // Laid out as the call expects: one positional value, then a key word followed by its value.
    // n_kw counts pairs, so it is 1 although two words follow.
    qn_obj_t args[] = {small(1), qn_obj_new_str("b", 1), small(2)};
    EXPECT_EQ(qn_test_print(qn_call_function_n_kw(g, 1, 1, args)), "(1, 2)");
    // Replaces the key, not a value: a keyword name that is not a string must raise TypeError. The
    // message is left open, and just the type is compared.
    args[1] = small(5);
    qn_obj_t exc = qn_test_catch([&] { qn_call_function_n_kw(g, 1, 1, args); });
    EXPECT_EQ(qn_obj_get_type(exc), &qn_type_TypeError);
}

TEST_F(ArgsTest, PositionalOnly) {
    // def g(a, b)
    qn_obj_t g = make_fun(2, 0, 0, 0, {"a", "b"}, 2, {}, return_locals(2), nullptr);
    // Despite the test's name, b may also be passed by keyword. Without keywords a wrong count is
    // reported as a count; once keywords are present the empty slot is reported by index, so b=1
    // alone complains about #0. An unknown name is reported ahead of the missing b in the last
    // row.
    expect_binds(g,
        {
            {{{nullptr, small(1)}, {nullptr, small(2)}}, "(1, 2)"},
            {{{nullptr, small(1)}, {"b", small(2)}}, "(1, 2)"},
            {{{nullptr, small(1)}}, "TypeError: function takes 2 positional arguments but 1 were given"},
            {{{nullptr, small(1)}, {nullptr, small(2)}, {nullptr, small(3)}},
                "TypeError: function takes 2 positional arguments but 3 were given"},
            {{{"b", small(1)}}, "TypeError: function missing required positional argument #0"},
            {{{nullptr, small(1)}, {"c", small(2)}}, "TypeError: unexpected keyword argument 'c'"},
        });
}

TEST_F(ArgsTest, PositionalDefaults) {
    // def m(a, b=5, c=6, d=7): a missing argument reports the count without defaults.
    qn_obj_t defaults[] = {small(5), small(6), small(7)};
    // The second entry is the dict of keyword-only defaults, null here because the function has
    // none.
    qn_obj_t def_args[] = {qn_obj_new_tuple(3, defaults), QN_OBJ_NULL};
    qn_obj_t m = make_fun(4, 0, 3, 0, {"a", "b", "c", "d"}, 4, {}, return_locals(4), def_args);
    // Defaults belong to the last three parameters and fill the slots that are still empty after
    // the keywords are placed. With (1, c=9), b gets 5 and d gets 7 while c keeps 9.
    expect_binds(m,
        {
            {{{nullptr, small(1)}}, "(1, 5, 6, 7)"},
            {{{nullptr, small(1)}, {nullptr, small(2)}}, "(1, 2, 6, 7)"},
            {{{nullptr, small(1)}, {"c", small(9)}}, "(1, 5, 9, 7)"},
            {{}, "TypeError: function takes 1 positional arguments but 0 were given"},
        });
}

TEST_F(ArgsTest, KeywordOnlyWithoutDefault) {
    // def h(a, *, k)
    qn_obj_t h = make_fun(1, 1, 0, 0, {"a", "k"}, 2, {}, return_locals(2), nullptr);
    // The message depends on whether the call has keywords at all: with none it is the general
    // one, while a=1 takes the keyword path, which can name k.
    expect_binds(h,
        {
            {{{nullptr, small(1)}, {"k", small(2)}}, "(1, 2)"},
            {{{nullptr, small(1)}}, "TypeError: function missing keyword-only argument"},
            {{{"a", small(1)}}, "TypeError: function missing required keyword argument 'k'"},
        });
}

// There are no named parameters, so the tuple is local 0 and the dict local 1. Both must exist
// even when the call passes nothing, as the code loads them unconditionally.
TEST_F(ArgsTest, VarKeywordsWithoutKeywordsIsEmptyDict) {
    // def v(*args, **kw): fresh objects on every call
    qn_obj_t v = make_fun(0, 0, 0, QN_SCOPE_FLAG_VARARGS | QN_SCOPE_FLAG_VARKEYWORDS, {}, 2, {}, return_locals(2),
        nullptr);
    EXPECT_EQ(call(v, {}), "((), {})");
    EXPECT_EQ(call(v, {{nullptr, small(1)}, {"x", small(2)}}), "((1,), {'x': 2})");
}

TEST_F(ArgsTest, CapturedParameterStartsWithItsArgument) {
    // def p(a, b) with a captured by an inner function: slot 0 holds a cell with the argument.
    qn_obj_t p = make_fun(2, 0, 0, 0, {"a", "b"}, 2, {0},
        {QN_BC_LOAD_DEREF, 0, QN_BC_LOAD_FAST_MULTI + 1, QN_BC_BUILD_TUPLE, 2, QN_BC_RETURN_VALUE}, nullptr);
    EXPECT_EQ(call(p, {{nullptr, small(7)}, {"b", small(8)}}), "(7, 8)");
}

TEST_F(ArgsTest, CodeStateLayout) {
    // Three locals with a stack of 2 give 5 state words. Only the first local is a parameter, so
    // the other two have to come out cleared.
    qn_obj_t g = make_fun(1, 0, 0, 0, {"a"}, 3, {}, return_locals(1), nullptr, 2);
    size_t n_bytes = sizeof(qn_code_state_t) + 5 * sizeof(qn_obj_t);
    qn_code_state_t *cs = (qn_code_state_t *)qn_pystack_alloc(n_bytes);
    // Fills the block with a non-zero pattern, so a field or slot that the setup fails to write
    // cannot pass by happening to be zero.
    memset(cs, 0xaa, n_bytes);
    // Has to be set before the setup call, which takes it as given.
    cs->fun_bc = (qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(g);
    qn_obj_t arg = small(3);
    const uint8_t *ip = cs->fun_bc->bytecode;
    qn_bc_prelude_sig_t sig;
    // Moves ip past the signature, to the encoded sizes that qn_setup_code_state expects as its
    // third argument.
    qn_bc_prelude_sig_decode(&ip, &sig);
    qn_setup_code_state(cs, &sig, ip, 1, 0, &arg);
    EXPECT_EQ(cs->n_state, 5);
    EXPECT_EQ(cs->exc_sp_idx, 0);
    // An empty value stack points one word below state[0], so the first push lands in state[0].
    EXPECT_EQ(cs->sp, &cs->state[0] - 1);
    // Locals are laid out downwards from the end of the state: local 0 is state[5 - 1], locals 1
    // and 2 are state[3] and state[2], and the two words below them are the value stack.
    EXPECT_EQ(cs->state[4], small(3));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cs->state[i], QN_OBJ_NULL) << i;
    }
    // ip must have passed the sizes, the names and the cell list. The body starts with the load of
    // local 0, whose opcode is QN_BC_LOAD_FAST_MULTI + 0.
    EXPECT_EQ(*cs->ip, QN_BC_LOAD_FAST_MULTI);
    qn_pystack_free(cs);
}

// ---- Built-in argument checks ------------------------------------------------------------------

TEST_F(ArgsTest, CheckNumSig) {
    struct Case {
        size_t n_args, n_kw;
        // Packs the smallest and largest positional count and whether keywords are accepted.
        // Keywords do not count towards the maximum: 2 positionals and 1 keyword pass for (1, 2,
        // true). Equal bounds give the "takes 2" wording, a range "at most" or "missing". With
        // QN_OBJ_FUN_ARGS_MAX as the upper bound, 100 arguments pass.
        uint32_t sig;
        const char *error; // null: accepted
    } cases[] = {
        {1, 0, QN_OBJ_FUN_MAKE_SIG(1, 2, false), nullptr},
        {2, 1, QN_OBJ_FUN_MAKE_SIG(1, 2, true), nullptr},
        {3, 0, QN_OBJ_FUN_MAKE_SIG(1, 2, false), "TypeError: function expected at most 2 arguments, got 3"},
        {0, 0, QN_OBJ_FUN_MAKE_SIG(2, 4, false), "TypeError: function missing 2 required positional arguments"},
        {1, 0, QN_OBJ_FUN_MAKE_SIG(2, 2, false), "TypeError: function takes 2 positional arguments but 1 were given"},
        {1, 1, QN_OBJ_FUN_MAKE_SIG(1, 1, false), "TypeError: function doesn't take keyword arguments"},
        {100, 0, QN_OBJ_FUN_MAKE_SIG(0, QN_OBJ_FUN_ARGS_MAX, false), nullptr},
    };
    for (const Case &c : cases) {
        qn_obj_t exc = qn_test_catch([&] { qn_arg_check_num_sig(c.n_args, c.n_kw, c.sig); });
        if (c.error == nullptr) {
            EXPECT_EQ(exc, QN_OBJ_NULL) << c.n_args;
        } else {
            // ASSERT rather than EXPECT, because the next line prints exc and needs a real
            // exception object.
            ASSERT_NE(exc, QN_OBJ_NULL) << c.error;
            EXPECT_EQ(qn_test_exception_text(exc), c.error);
        }
    }
}

// Drives the table-based argument parser used by built-ins. parse() packs a call into words, runs
// the parser over four parameters of differing kinds and joins the outcome into one string, so
// that a test row can compare all the values, or the exception text, at once.
class ParseAllTest : public QnTest {
protected:
    // x (int, required), flag (bool, False), obj (object, None), kw (int, keyword-only, 7)
    std::string parse(const std::vector<Arg> &args) {
        // The order of the table sets both which parameter a positional argument fills and the
        // index of its value in out.
        const qn_arg_t allowed[] = {
            {(uint16_t)qstr_from_str("x"), QN_ARG_KIND_INT | QN_ARG_FLAG_REQUIRED, {.u_int = 0}},
            {(uint16_t)qstr_from_str("flag"), QN_ARG_KIND_BOOL, {.u_bool = false}},
            {(uint16_t)qstr_from_str("obj"), QN_ARG_OBJ, {.u_rom_obj = QN_ROM_NONE}},
            {(uint16_t)qstr_from_str("kw"), QN_ARG_KIND_INT | QN_ARG_FLAG_KW_ONLY, {.u_int = 7}},
        };
        std::vector<qn_obj_t> words;
        size_t n_pos = 0;
        for (const Arg &a : args) {
            if (a.name == nullptr) {
                words.push_back(a.value);
                ++n_pos;
            }
        }
        // A second pass, since the key and value pairs must follow all the positional words.
        for (const Arg &a : args) {
            if (a.name != nullptr) {
                words.push_back(QN_OBJ_NEW_QSTR(qstr_from_str(a.name)));
                words.push_back(a.value);
            }
        }
        qn_arg_val_t out[4];
        qn_obj_t exc = qn_test_catch(
            [&] { qn_arg_parse_all_kw_array(n_pos, args.size() - n_pos, words.data(), 4, allowed, out); });
        // Returns before out is read, as a parse that raised may have left it partly unset.
        if (exc != QN_OBJ_NULL) {
            return qn_test_exception_text(exc);
        }
        // Gives x, flag, obj and kw in table order, such as "1 F None 7" when x alone is passed as
        // 1.
        return std::to_string(out[0].u_int) + " " + (out[1].u_bool ? "T" : "F") + " " + qn_test_print(out[2].u_obj) +
            " " + std::to_string(out[3].u_int);
    }
};

TEST_F(ParseAllTest, PositionalKeywordsAndDefaults) {
    struct Case {
        std::vector<Arg> args;
        const char *expected;
    } cases[] = {
        {{{nullptr, small(1)}}, "1 F None 7"},
        {{{nullptr, small(1)}, {nullptr, small(5)}, {"kw", small(3)}, {"obj", qn_const_true}}, "1 T True 3"},
        {{{"flag", small(0)}, {"x", small(-4)}}, "-4 F None 7"},
        {{}, "TypeError: 'x' argument required"},
        {{{nullptr, small(1)}, {nullptr, small(2)}, {nullptr, small(3)}, {nullptr, small(4)}},
            "TypeError: extra positional arguments given"},
        {{{nullptr, small(1)}, {"zz", small(2)}}, "TypeError: unexpected keyword argument 'zz'"},
        {{{nullptr, small(1)}, {"kw", small(2)}, {"kw", small(3)}}, "TypeError: extra keyword arguments given"},
    };
    // flag is converted by truth value, so 5 reads T and 0 reads F. Three positionals are the
    // limit because kw is keyword-only, which makes the fourth one extra. An unknown zz is named
    // in the error, whereas a repeated kw is reported as extra keywords.
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.args), c.expected) << c.expected;
    }
}

TEST_F(ParseAllTest, NullKeywordMap) {
    const qn_arg_t allowed[] = {
        {(uint16_t)qstr_from_str("a"), QN_ARG_OBJ, {.u_rom_obj = QN_ROM_INT(9)}},
    };
    qn_arg_val_t out[1];
    // With no keywords the map may be null. The parameter is then filled from its constant
    // default, which must arrive as the ordinary small integer 9.
    qn_arg_parse_all(0, nullptr, nullptr, 1, allowed, out);
    EXPECT_EQ(out[0].u_obj, small(9));
}

TEST_F(ParseAllTest, Validators) {
    qstr name = qstr_from_str("pin");
    struct Case {
        // Each lambda has a type of its own; std::function lets them share one table. The lambdas
        // capture name by reference, which holds because they run within this test.
        std::function<void()> check;
        const char *error; // null: accepted
    } cases[] = {
        {[&] { EXPECT_EQ(qn_arg_validate_int(3, 3, name), 3); }, nullptr},
        {[&] { qn_arg_validate_int(2, 3, name); }, "ValueError: pin must be 3"},
        {[&] { EXPECT_EQ(qn_arg_validate_int_min(3, 3, name), 3); }, nullptr},
        {[&] { qn_arg_validate_int_min(2, 3, name); }, "ValueError: pin must be >= 3"},
        {[&] { EXPECT_EQ(qn_arg_validate_int_range(4, 1, 4, name), 4); }, nullptr},
        {[&] { qn_arg_validate_int_range(0, 1, 4, name); }, "ValueError: pin must be 1-4"},
        {[&] { qn_arg_validate_length(2, 3, name); }, "ValueError: pin length must be 3"},
        {[&] { qn_arg_validate_length_min(2, 3, name); }, "ValueError: pin length must be >= 3"},
        {[&] { qn_arg_validate_length_max(4, 3, name); }, "ValueError: pin length must be <= 3"},
        {[&] { qn_arg_validate_length_range(9, 1, 8, name); }, "ValueError: pin length must be 1-8"},
        {[&] { EXPECT_EQ(qn_arg_validate_length_range(8, 1, 8, name), 8); }, nullptr},
        {[&] { qn_arg_validate_index_range(-1, 0, 7, name); }, "IndexError: pin out of range"},
        {[&] { qn_arg_validate_type(small(1), &qn_type_tuple, name); },
            "TypeError: pin must be of type tuple, not int"},
        {[&] { qn_arg_validate_type(qn_const_empty_tuple, &qn_type_tuple, name); }, nullptr},
        {[&] { qn_arg_validate_type_string(QN_OBJ_NEW_QSTR(name), name); }, nullptr},
        {[&] { qn_arg_validate_type_string(qn_const_none, name); }, "TypeError: pin must be of type str, not NoneType"},
        {[&] { qn_arg_error_invalid(name); }, "ValueError: Invalid pin"},
        {[&] { qn_arg_error_unimpl_kw(); },
            "NotImplementedError: keyword argument(s) not implemented - use normal args instead"},
    };
    for (const Case &c : cases) {
        // Accepting integer rows nest an EXPECT_EQ inside check, so the value handed back is
        // tested as well. Bounds are inclusive: 4 passes for 1-4 and 8 for 1-8.
        qn_obj_t exc = qn_test_catch(c.check);
        if (c.error == nullptr) {
            EXPECT_EQ(exc, QN_OBJ_NULL);
        } else {
            ASSERT_NE(exc, QN_OBJ_NULL) << c.error;
            EXPECT_EQ(qn_test_exception_text(exc), c.error);
        }
    }
}

// A built-in taking keywords: its keyword pairs arrive as a fixed map.
qn_obj_t kw_builtin(size_t n_args, const qn_obj_t *args, qn_map_t *kw_args) {
    // b is optional and falls back to 10. a is required here as well as by the positional minimum
    // in the function object.
    const qn_arg_t allowed[] = {
        {(uint16_t)qstr_from_str("a"), QN_ARG_KIND_INT | QN_ARG_FLAG_REQUIRED, {.u_int = 0}},
        {(uint16_t)qstr_from_str("b"), QN_ARG_KIND_INT, {.u_int = 10}},
    };
    qn_arg_val_t out[2];
    qn_arg_parse_all(n_args, args, kw_args, 2, allowed, out);
    // Puts both values into one integer, so a = 3 and b = 4 give 304, and the default b gives 310.
    return small(out[0].u_int * 100 + out[1].u_int);
}
// The 1 is the minimum positional count, checked before kw_builtin runs. A call without arguments
// therefore reports a missing positional argument and not the parser's "argument required".
QN_DEFINE_CONST_FUN_OBJ_KW(kw_builtin_obj, 1, kw_builtin);

TEST_F(ParseAllTest, BuiltinWithKeywords) {
    qn_obj_t fun = QN_OBJ_FROM_PTR(&kw_builtin_obj);
    qn_obj_t args[] = {small(3), QN_OBJ_NEW_QSTR(qstr_from_str("b")), small(4)};
    EXPECT_EQ(qn_call_function_n_kw(fun, 1, 1, args), small(304));
    // Same array with n_kw of 0: the key and value after the first word are ignored, and b takes
    // its default.
    EXPECT_EQ(qn_call_function_n_kw(fun, 1, 0, args), small(310));
    qn_obj_t exc = qn_test_catch([&] { qn_call_function_n_kw(fun, 0, 0, args); });
    EXPECT_EQ(qn_test_exception_text(exc), "TypeError: function missing 1 required positional arguments");
}

} // namespace
