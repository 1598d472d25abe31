// Module objects, importing built-in modules, and the sys, gc, errno, quillon and __future__ modules.
#include <string.h>

#include "py/objexcept.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objtuple.h"
#include "tests/unit/qn_test.h"

namespace {

// The tests share a few helpers: import() makes an absolute import, error_of() turns a raised
// exception into text, and sys_modules() and sys_obj() give direct access to the state that
// imports depend on. Several tests change that state through sys.path, sys.modules or the current
// locals, so the order of statements within a test matters.
class ModulesTest : public QnTest {};

qn_obj_t small(qn_int_t v) {
    return QN_OBJ_NEW_SMALL_INT(v);
}

qn_obj_t str(const char *text) {
    return qn_obj_new_str(text, strlen(text));
}

// Level 0 makes the import absolute, and None as the fromlist asks for the module without naming
// anything to take from it.
qn_obj_t import(const char *name) {
    return qn_import_name(qstr_from_str(name), qn_const_none, small(0));
}

// The call that should raise has to be inside fn, because only what runs under qn_test_catch is
// caught; arguments built outside the lambda are not covered.
template <typename F>
std::string error_of(F fn) {
    qn_obj_t exc = qn_test_catch(fn);
    return exc == QN_OBJ_NULL ? "no exception" : qn_test_exception_text(exc);
}

// Wraps the VM's own dictionary instead of loading sys.modules as an attribute, so checks do not
// depend on attribute lookup in sys.
qn_obj_t sys_modules(void) {
    return QN_OBJ_FROM_PTR(&QN_STATE_VM(qn_loaded_modules_dict));
}

qn_obj_t sys_obj(void) {
    return QN_OBJ_FROM_PTR(&qn_module_sys);
}

TEST_F(ModulesTest, ImportsBuiltinModules) {
    struct {
        const char *name;
        const qn_obj_module_t *module;
    } cases[] = {
        {"builtins", &qn_module_builtins},
        {"sys", &qn_module_sys},
        {"usys", &qn_module_sys},
        {"gc", &qn_module_gc},
        {"errno", &qn_module_errno},
        {"quillon", &qn_module_quillon},
        {"__future__", &qn_module___future__},
        {"__main__", &qn_module___main__},
    };
    // Comparing object identity proves that no copy is made, and that usys and sys are one module.
    for (auto &c : cases) {
        EXPECT_EQ(import(c.name), QN_OBJ_FROM_PTR(c.module)) << c.name;
    }
    // Built-in modules are never entered into sys.modules.
    EXPECT_EQ(qn_obj_dict_len(sys_modules()), 0u);
    EXPECT_EQ(qn_load_attr(QN_OBJ_FROM_PTR(&qn_module___main__), QN_QSTR___name__), QN_OBJ_NEW_QSTR(QN_QSTR___main__));
}

// The message names the part that failed. For nope.sub that is the first component, nope; for
// sys.nope the parent exists, so the full dotted name is reported. The u prefix that works for sys
// does not work for gc.
TEST_F(ModulesTest, MissingModules) {
    struct {
        const char *name;
        const char *error;
    } cases[] = {
        {"nope", "ImportError: no module named 'nope'"},
        {"ugc", "ImportError: no module named 'ugc'"},
        {"sys.nope", "ImportError: no module named 'sys.nope'"},
        {"sys.path", "ImportError: no module named 'sys.path'"}, // an attribute, not a module
        {"nope.sub", "ImportError: no module named 'nope'"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(error_of([&] { import(c.name); }), c.error);
    }
}

TEST_F(ModulesTest, ImportArguments) {
    qn_obj_t globals = qn_obj_new_dict(2);
    // The slots are name, globals, locals, fromlist and level, in that order. The loop rewrites
    // slots 0, 1 and 4 for each case.
    qn_obj_t args[5] = {str("x"), globals, qn_const_none, qn_const_none, small(-1)};
    struct {
        const char *name;
        size_t n_args;
        const char *error;
    } cases[] = {
        {"negative level", 5, "ValueError: "},
        {"empty name", 1, "ValueError: "},
        {"name not str", 1, "TypeError: can't convert 'int' object to str implicitly"},
        {"relative from __main__", 5, "ImportError: can't perform relative import"},
        {"globals not a dict", 5, "TypeError: "},
        {"globals without __name__", 5, "KeyError: __name__"},
    };
    // These two arrays run parallel to cases: entry i supplies the name and the globals for case
    // i.
    qn_obj_t firsts[] = {str("x"), str(""), small(1), str("x"), str("x"), str("x")};
    qn_obj_t seconds[] = {globals, globals, globals, qn_const_none, small(1), globals};
    for (size_t i = 0; i < QN_ARRAY_SIZE(cases); i++) {
        args[0] = firsts[i];
        args[1] = seconds[i];
        // Only the first case has a negative level. The cases with n_args 1 never pass this slot,
        // so their errors come from the name alone.
        args[4] = small(i == 0 ? -1 : 1);
        EXPECT_EQ(error_of([&] { qn_builtin___import___default(cases[i].n_args, args); }), cases[i].error)
            << cases[i].name;
    }
}

TEST_F(ModulesTest, RelativeImportResolution) {
    // Modules registered in sys.modules stand in for files.
    const char *names[] = {"a", "a.foo", "a.foo.bar", "pkg", "pkg.sub"};
    qn_obj_t modules[QN_ARRAY_SIZE(names)];
    for (size_t i = 0; i < QN_ARRAY_SIZE(names); i++) {
        // Creating a module also registers it in sys.modules under its name, which is how the
        // imports below find it.
        modules[i] = qn_obj_new_module(qstr_from_str(names[i]));
    }
    qn_obj_t globals = qn_obj_new_dict(2);
    qn_obj_dict_store(globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__), str("a.b.c.d"));
    // Level 3 strips three components from a.b.c.d and leaves a, so foo.bar resolves to a.foo.bar.
    // The fromlist only has to be something other than None for the innermost module to be
    // returned.
    qn_obj_t args[5] = {str("foo.bar"), globals, qn_const_none, qn_const_true, small(3)};
    EXPECT_EQ(qn_builtin___import___default(5, args), modules[2]);
    args[3] = qn_const_none; // without fromlist the top module
    EXPECT_EQ(qn_builtin___import___default(5, args), modules[0]);
    // Stripping four components from a.b.c.d leaves nothing to resolve against.
    args[4] = small(4);
    EXPECT_EQ(error_of([&] { qn_builtin___import___default(5, args); }),
        "ImportError: can't perform relative import");

    // In a package (it has __path__) level 1 is the package itself.
    qn_obj_t package_globals = qn_obj_new_dict(2);
    qn_obj_dict_store(package_globals, QN_OBJ_NEW_QSTR(QN_QSTR___name__), str("pkg"));
    qn_obj_dict_store(package_globals, QN_OBJ_NEW_QSTR(QN_QSTR___path__), str("/pkg"));
    // With an empty name the import yields the package itself; naming sub below then gives
    // pkg.sub. If __path__ were ignored, level 1 would strip pkg and leave no parent.
    qn_obj_t from_dot[5] = {str(""), package_globals, qn_const_none, qn_const_true, small(1)};
    EXPECT_EQ(qn_builtin___import___default(5, from_dot), modules[3]);
    from_dot[0] = str("sub");
    EXPECT_EQ(qn_builtin___import___default(5, from_dot), modules[4]);
    // The current globals when none are given.
    qn_obj_t implicit[5] = {str("x"), qn_const_none, qn_const_none, qn_const_none, small(1)};
    EXPECT_EQ(error_of([&] { qn_builtin___import___default(5, implicit); }),
        "ImportError: can't perform relative import");
}

TEST_F(ModulesTest, SysModules) {
    qn_obj_t fake_errno = qn_obj_new_module(QN_QSTR_errno);
    // A second creation under the same name returns the registered object, not a fresh one.
    EXPECT_EQ(qn_obj_new_module(QN_QSTR_errno), fake_errno);
    EXPECT_EQ(qn_obj_dict_get(sys_modules(), QN_OBJ_NEW_QSTR(QN_QSTR_errno)), fake_errno);
    // With the default sys.path an entry in sys.modules wins over the built-in module of the same
    // name. The fake stays registered below, so getting the real errno there shows that
    // sys.modules was passed over.
    EXPECT_EQ(import("errno"), fake_errno);
    // An empty sys.path means built-in modules only, even over sys.modules; so does a deleted one.
    qn_store_attr(sys_obj(), QN_QSTR_path, qn_obj_new_list(0, nullptr));
    EXPECT_EQ(import("errno"), QN_OBJ_FROM_PTR(&qn_module_errno));
    // Storing QN_OBJ_NULL deletes the attribute.
    qn_store_attr(sys_obj(), QN_QSTR_path, QN_OBJ_NULL);
    EXPECT_EQ(import("errno"), QN_OBJ_FROM_PTR(&qn_module_errno));
    qn_store_attr(sys_obj(), QN_QSTR_path, small(1));
    // Any value that is not a tuple or list raises an error; it is not treated like an empty path.
    EXPECT_EQ(error_of([] { import("errno"); }), "TypeError: object 'int' isn't a tuple or list");
}

TEST_F(ModulesTest, ModuleAttributes) {
    qn_obj_t m = qn_obj_new_module(qstr_from_str("m"));
    qn_obj_t dict = qn_load_attr(m, QN_QSTR___dict__);
    EXPECT_TRUE(qn_obj_is_type(dict, &qn_type_dict));
    EXPECT_EQ(qn_test_print(dict), "{'__name__': 'm'}");
    EXPECT_EQ(error_of([&] { qn_load_attr(m, QN_QSTR_sep); }),
        "AttributeError: 'module' object has no attribute 'sep'");
    // Deleting a missing name surfaces the dictionary's KeyError, unlike reading one, which gives
    // an AttributeError.
    EXPECT_EQ(error_of([&] { qn_store_attr(m, QN_QSTR_sep, QN_OBJ_NULL); }), "KeyError: sep");

    // __getattr__ is asked only for names missing from the dictionary.
    qn_store_attr(m, QN_QSTR_end, small(1));
    // The built-in repr serves as a ready-made one-argument hook: asked for sep, it returns the
    // string 'sep' with its quotes, and printing that adds a second pair.
    qn_store_attr(m, QN_QSTR___getattr__, qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_builtins), QN_QSTR_repr));
    EXPECT_EQ(qn_load_attr(m, QN_QSTR_end), small(1));
    EXPECT_EQ(qn_test_print(qn_load_attr(m, QN_QSTR_sep)), "\"'sep'\"");

    EXPECT_EQ(qn_test_print(sys_obj()), "<module 'sys'>");
    qn_store_attr(m, QN_QSTR___file__, str("/lib/m.py"));
    EXPECT_EQ(qn_test_print(m), "<module 'm' from '/lib/m.py'>");
    // Printing must cope with a module whose __name__ has been deleted; the name is then shown as
    // empty.
    qn_store_attr(m, QN_QSTR___name__, QN_OBJ_NULL);
    EXPECT_EQ(qn_test_print(m), "<module '' from '/lib/m.py'>");

    // Built-in modules other than builtins and sys refuse new attributes.
    EXPECT_EQ(error_of([] { qn_store_attr(QN_OBJ_FROM_PTR(&qn_module_gc), QN_QSTR_sep, small(1)); }),
        "AttributeError: can't set attribute 'sep'");
    // The attribute gives the module's own globals dictionary, not a copy.
    EXPECT_EQ(qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_gc), QN_QSTR___dict__),
        QN_OBJ_FROM_PTR(qn_module_gc.globals));
}

TEST_F(ModulesTest, ImportFromAndAll) {
    qn_obj_t m = qn_obj_new_module(qstr_from_str("m"));
    qn_store_attr(m, QN_QSTR_sep, small(1));
    qn_store_attr(m, QN_QSTR__, small(2));
    EXPECT_EQ(qn_import_from(m, QN_QSTR_sep), small(1));
    EXPECT_EQ(qn_import_from(sys_obj(), QN_QSTR_byteorder), QN_OBJ_NEW_QSTR(QN_QSTR_little));
    EXPECT_EQ(error_of([&] { qn_import_from(m, QN_QSTR_end); }), "ImportError: can't import name end");

    // A package's submodule comes through the import.
    qn_obj_t sub = qn_obj_new_module(qstr_from_str("m.end"));
    qn_store_attr(m, QN_QSTR___path__, str("/m"));
    EXPECT_EQ(qn_import_from(m, QN_QSTR_end), sub);

    qn_obj_t locals = qn_obj_new_dict(0);
    // qn_import_all stores into the current locals, so a fresh dictionary collects exactly what it
    // brings in. The main dictionary is put back straight afterwards, because the setting belongs
    // to the VM and would affect whatever runs next.
    qn_locals_set((qn_obj_dict_t *)QN_OBJ_TO_PTR(locals));
    qn_import_all(m);
    qn_locals_set(&QN_STATE_VM(dict_main));
    EXPECT_EQ(qn_obj_dict_get(locals, QN_OBJ_NEW_QSTR(QN_QSTR_sep)), small(1));
    EXPECT_EQ(qn_obj_dict_len(locals), 1u); // no _, __name__ or __path__
    EXPECT_EQ(error_of([] { qn_import_all(small(1)); }), "ImportError: can't import name *");
}

TEST_F(ModulesTest, SysAttributes) {
    struct {
        qstr name;
        const char *repr;
    } cases[] = {
        {QN_QSTR_version, "'3.4.0; Wrenfield 10.3.0-alpha.4 on 2026-07-23'"},
        {QN_QSTR_version_info, "(3, 4, 0)"},
        {QN_QSTR_byteorder, "'little'"},
        {QN_QSTR_maxsize, "2147483647"},
        {QN_QSTR_argv, "[]"},
        {QN_QSTR_path, "['']"},
        {QN_QSTR_modules, "{}"},
        {QN_QSTR_stdin, "<io.TextIOWrapper 0>"},
        {QN_QSTR_stdout, "<io.TextIOWrapper 1>"},
        {QN_QSTR_stderr, "<io.TextIOWrapper 2>"},
    };
    for (auto &c : cases) {
        EXPECT_EQ(qn_test_print(qn_load_attr(sys_obj(), c.name)), c.repr) << qstr_str(c.name);
    }
    qn_obj_t maxsize = qn_load_attr(sys_obj(), QN_QSTR_maxsize);
    // maxsize is 2 ** 31 - 1. It must have the ordinary int type and work as an operand, and
    // adding 1 has to carry on to 2147483648 without wrapping.
    EXPECT_TRUE(qn_obj_is_exact_type(maxsize, &qn_type_int));
    EXPECT_EQ(qn_test_print(qn_binary_op(QN_BINARY_OP_ADD, maxsize, small(1))), "2147483648");
    // Equal strings must have equal hashes, or a dictionary lookup with the version as key would
    // miss a string built at run time.
    EXPECT_EQ(qn_obj_str_get_hash(qn_load_attr(sys_obj(), QN_QSTR_version)),
        qn_obj_str_get_hash(str("3.4.0; Wrenfield 10.3.0-alpha.4 on 2026-07-23")));
}

TEST_F(ModulesTest, SysMutableAttributes) {
    qn_obj_t path = qn_obj_new_list(0, nullptr);
    qn_store_attr(sys_obj(), QN_QSTR_path, path);
    // The list is kept by reference, so later changes to it are visible through sys.path.
    EXPECT_EQ(qn_load_attr(sys_obj(), QN_QSTR_path), path);
    qn_store_attr(sys_obj(), QN_QSTR_path, QN_OBJ_NULL);
    EXPECT_EQ(error_of([] { qn_load_attr(sys_obj(), QN_QSTR_path); }),
        "AttributeError: 'module' object has no attribute 'path'");
    for (qstr name : {QN_QSTR_version, QN_QSTR_argv, QN_QSTR_sep}) {
        // The first 31 characters end inside the word attribute, before the name, so one expected
        // text serves all three cases: two existing attributes and one that sys does not have.
        EXPECT_EQ(error_of([&] { qn_store_attr(sys_obj(), name, small(1)); }).substr(0, 31),
            "AttributeError: can't set attri")
            << qstr_str(name);
    }
}

TEST_F(ModulesTest, SysExit) {
    qn_obj_t exit_fun = qn_load_attr(sys_obj(), QN_QSTR_exit);
    EXPECT_EQ(error_of([&] { qn_call_function_0(exit_fun); }), "SystemExit: ");
    qn_obj_t exc = qn_test_catch([&] { qn_call_function_1(exit_fun, small(3)); });
    // The type is asserted first because the next line reads the value as that of an exception.
    ASSERT_TRUE(qn_obj_is_exact_type(exc, &qn_type_SystemExit));
    EXPECT_EQ(qn_obj_exception_get_value(exc), small(3));
}

TEST_F(ModulesTest, StandardStreams) {
    qn_obj_t text = str("hi\n");
    testing::internal::CaptureStdout();
    // qn_load_method fills the first two slots with the method and its receiver, so positional
    // arguments start at dest[2]. The counts passed to qn_call_method_n_kw cover arguments only:
    // one positional, no keywords.
    qn_obj_t dest[3];
    qn_load_method(qn_load_attr(sys_obj(), QN_QSTR_stdout), QN_QSTR_write, dest);
    dest[2] = text;
    qn_obj_t written = qn_call_method_n_kw(1, 0, dest);
    // Printing through the sink directly must land after the text written through the stream
    // object, so both paths have to share one output order.
    qn_print_str(&qn_sys_stdout_print, "via sink");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hi\nvia sink");
    // write returns the number of characters, 3 for the two letters and the newline.
    EXPECT_EQ(written, small(3));

    testing::internal::CaptureStderr();
    // The slots are loaded afresh because the earlier ones are bound to stdout.
    qn_load_method(qn_load_attr(sys_obj(), QN_QSTR_stderr), QN_QSTR_write, dest);
    dest[2] = text;
    qn_call_method_n_kw(1, 0, dest);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "hi\n");

    qn_obj_t in = qn_load_attr(sys_obj(), QN_QSTR_stdin);
    EXPECT_EQ(error_of([&] {
        qn_load_method(in, QN_QSTR_write, dest);
        dest[2] = text;
        qn_call_method_n_kw(1, 0, dest);
    }),
        "OSError: [Errno 1] Operation not permitted");
    qn_load_method(in, QN_QSTR___enter__, dest);
    // Entering a stream as a context manager returns the stream itself.
    EXPECT_EQ(qn_call_method_n_kw(0, 0, dest), in);
}

TEST_F(ModulesTest, Errno) {
    qn_obj_t errno_module = QN_OBJ_FROM_PTR(&qn_module_errno);
    EXPECT_EQ(qn_load_attr(errno_module, QN_QSTR_ENOENT), small(2));
    EXPECT_EQ(qn_load_attr(errno_module, QN_QSTR_EINPROGRESS), small(119));
    qn_obj_t errorcode = qn_load_attr(errno_module, QN_QSTR_errorcode);
    EXPECT_EQ(qn_obj_dict_len(errorcode), 24u);
    EXPECT_EQ(qn_obj_dict_get(errorcode, small(13)), QN_OBJ_NEW_QSTR(QN_QSTR_EACCES));
    EXPECT_EQ(error_of([&] { qn_obj_dict_get(errorcode, small(99)); }), "KeyError: 99");
    // Every constant is in errorcode under its own name, in the same order.
    qn_map_t *globals = &qn_module_errno.globals->map;
    qn_map_t *codes = qn_obj_dict_get_map(errorcode);
    // The module's globals hold two leading entries that are not error constants, hence the offset
    // of 2 below. This is an assert because the loop indexes both tables up to codes->used and
    // relies on the sizes matching.
    ASSERT_EQ(globals->used, codes->used + 2);
    for (size_t i = 0; i < codes->used; i++) {
        // The two tables mirror each other: the number is the value in globals and the key in
        // errorcode. Entries are compared by position, so a constant added to one table needs a
        // matching entry at the same place in the other.
        EXPECT_EQ(globals->table[i + 2].value, codes->table[i].key);
        EXPECT_EQ(globals->table[i + 2].key, codes->table[i].value);
    }
    EXPECT_EQ(qn_errno_to_str(small(9)), (qstr)QN_QSTR_EBADF);
    // An unknown number gives the null qstr instead of raising.
    EXPECT_EQ(qn_errno_to_str(small(99)), (qstr)QN_QSTRnull);
}

TEST_F(ModulesTest, ErrnoTexts) {
    char buf[QN_ERRNO_TEXT_MAX];
    // Too small for the long text and also for ENOENT with its terminator, so the fallback name
    // cannot have been written into this buffer.
    char tiny[4];
    struct {
        qn_obj_t errno_val;
        char *buf;
        size_t len;
        const char *text; // nullptr: none
    } cases[] = {
        {small(2), buf, sizeof(buf), "No such file/directory"},
        {small(28), buf, sizeof(buf), "No space left on device"},
        {small(2), tiny, sizeof(tiny), "ENOENT"}, // the text does not fit
        {small(9), buf, sizeof(buf), "EBADF"},
        {small(99), buf, sizeof(buf), nullptr},
        {qn_obj_new_float(2.0f), buf, sizeof(buf), nullptr},
    };
    // The cases go from long text to bare name to nothing: 9 has only a name, and 99 has neither.
    // A float is refused even when its value is a known number. EXPECT_STREQ treats two null
    // pointers as equal, which covers the last two cases.
    for (auto &c : cases) {
        const char *text = qn_common_errno_to_str(c.errno_val, c.buf, c.len);
        EXPECT_STREQ(text, c.text) << qn_test_print(c.errno_val);
    }

    struct {
        size_t n_args;
        qn_obj_t args[2];
        const char *printed;
    } exceptions[] = {
        {1, {small(2)}, "OSError: [Errno 2] No such file/directory"},
        {2, {small(2), str("x")}, "OSError: [Errno 2] No such file/directory: x"},
        {1, {small(11)}, "OSError: [Errno 11] EAGAIN"},
        {1, {small(99)}, "OSError: 99"},
    };
    // A second argument is appended after the text, and a number without a known name is printed
    // as a plain argument, without the Errno prefix.
    for (auto &c : exceptions) {
        EXPECT_EQ(qn_test_exception_text(qn_obj_new_exception_args(&qn_type_OSError, c.n_args, c.args)), c.printed);
    }
    qn_obj_t exc = qn_obj_new_exception_arg1(&qn_type_OSError, small(30));
    EXPECT_EQ(qn_test_print(qn_load_attr(exc, QN_QSTR_strerror)), "'Read-only filesystem'");
    exc = qn_obj_new_exception_arg1(&qn_type_OSError, small(99));
    // An unknown number makes strerror None; the attribute still exists and reading it does not
    // raise.
    EXPECT_EQ(qn_load_attr(exc, QN_QSTR_strerror), qn_const_none);
}

TEST_F(ModulesTest, Gc) {
    qn_obj_t gc = QN_OBJ_FROM_PTR(&qn_module_gc);
    auto gc_call = [&](qstr name) { return qn_call_function_0(qn_load_attr(gc, name)); };
    // Disabling comes first so that isenabled is seen in both states, and collection is left
    // enabled for the rest of the test.
    EXPECT_EQ(gc_call(QN_QSTR_disable), qn_const_none);
    EXPECT_EQ(gc_call(QN_QSTR_isenabled), qn_const_false);
    EXPECT_EQ(gc_call(QN_QSTR_enable), qn_const_none);
    EXPECT_EQ(gc_call(QN_QSTR_isenabled), qn_const_true);
    EXPECT_EQ(gc_call(QN_QSTR_collect), qn_const_none);

    qn_int_t used = qn_obj_get_int(gc_call(QN_QSTR_mem_alloc));
    qn_int_t free_bytes = qn_obj_get_int(gc_call(QN_QSTR_mem_free));
    gc_info_t info;
    gc_info(&info);
    EXPECT_GT(free_bytes, (qn_int_t)info.free); // the heap can still grow by a new area
    qn_obj_new_list(64, nullptr);
    // The list of 64 items is allocated after the first reading with no explicit collection in
    // between, so the figure has to rise.
    EXPECT_GT(qn_obj_get_int(gc_call(QN_QSTR_mem_alloc)), used);
}

TEST_F(ModulesTest, QuillonAndFuture) {
    qn_obj_t const_fun = qn_load_attr(QN_OBJ_FROM_PTR(&qn_module_quillon), QN_QSTR_const);
    qn_obj_t list = qn_obj_new_list(0, nullptr);
    // const hands back the very object it was given, shown here with a list, which would differ in
    // identity if it were copied.
    EXPECT_EQ(qn_call_function_1(const_fun, list), list);
    EXPECT_EQ(qn_load_attr(QN_OBJ_FROM_PTR(&qn_module___future__), QN_QSTR_annotations), qn_const_true);
    EXPECT_EQ(qn_test_print(QN_OBJ_FROM_PTR(&qn_module___future__)), "<module '__future__'>");
}

} // namespace
