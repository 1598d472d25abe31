// The bytecode emitter, driven directly as the compiler drives it; output checked as raw bytes and
// through the disassembler.
#include <stdio.h>

#include <map>
#include <random>
#include <vector>

#include "py/emit.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/showbc.h"
#include "qn_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One compilation: the shared tables and the emitter. Lives on the test's stack, where the
// collector finds it.
struct Harness {
    // Holds the name and constant tables, which carry on from one scope to the next: indexes
    // handed out for an earlier scope stay taken when a later one is compiled with the same
    // harness.
    qn_emit_common_t common;
    // Works on the common member above through the address given at creation, since later calls
    // pass just the emitter. A Harness therefore must not be copied or moved once harness_init has
    // run.
    emit_t *emit;
};

void harness_init(Harness *h, size_t max_num_labels) {
    memset(h, 0, sizeof(*h));
    qn_map_init(&h->common.qstr_map, 0);
    h->common.const_obj_list = qn_obj_new_list(0, NULL);
    // Taking index 0 here means the first function name compiled gets index 1, which is the name
    // index the prelude test expects.
    qn_emit_common_use_qstr(&h->common, qstr_from_str("test.py")); // entry 0: the source file
    h->emit = emit_bc_new(&h->common);
    // Labels are numbered from 0, so a test may use 0 to max_num_labels - 1. The limit has to be
    // set before the first pass.
    emit_bc_set_max_num_labels(h->emit, max_num_labels);
}

scope_t *new_scope(const char *name) {
    // Zeroed, so a test sets just the fields it needs: no arguments, no locals, no flags and no
    // identifiers by default.
    scope_t *scope = m_new0(scope_t, 1);
    scope->kind = SCOPE_FUNCTION;
    scope->simple_name = (uint16_t)qstr_from_str(name);
    // The raw code exists before compilation and is filled in by the emit pass. That lets an outer
    // scope refer to an inner one through its raw_code.
    scope->raw_code = qn_emit_glue_new_raw_code();
    return scope;
}

// Runs the compiler's pass sequence over one scope, calling body(emit) once per pass; returns the
// number of emit passes.
template <typename F>
int run_passes(Harness *h, scope_t *scope, F body) {
    // Counted in the stack size pass and used when the code size pass begins, so the child array
    // can be allocated at its exact size.
    size_t n_children = 0;
    int n_emit = 0;
    h->common.children = NULL;
    for (int p = QN_PASS_SCOPE; p <= QN_PASS_EMIT; ++p) {
        pass_kind_t pass = (pass_kind_t)p;
        h->common.pass = pass;
        if (pass == QN_PASS_SCOPE) {
            // The passes raise this to the deepest point reached, so it has to start from zero.
            // StackDepthOfLoopsCallsAndBlocks reads the result.
            scope->stack_size = 0;
        }
        if (pass == QN_PASS_CODE_SIZE && n_children > 0) {
            // Allocated only when there are children; a function without inner functions keeps the
            // NULL set above.
            h->common.children = m_new0(qn_raw_code_t *, n_children);
        }
        bool done;
        // The emitter can ask for the same pass again by returning false from the end call, which
        // it does while label positions are still moving.
        do {
            // Restarted on every run, so an inner function gets the same child index each time the
            // body is repeated.
            h->common.ct_cur_child = 0;
            qn_emit_bc_start_pass(h->emit, pass, scope);
            // The body has to issue the same calls on each run: label offsets learned in one run
            // are used to choose jump forms in the next.
            body(h->emit);
            done = qn_emit_bc_end_pass(h->emit);
            // Adds 1 for a run of the emit pass and 0 for other passes.
            n_emit += pass == QN_PASS_EMIT;
        } while (!done);
        if (pass == QN_PASS_STACK_SIZE) {
            n_children = h->common.ct_cur_child;
        }
    }
    return n_emit;
}

// The module tables as the compiler builds them from the shared state.
qn_module_constants_t constants_of(Harness *h) {
    qn_module_constants_t cm;
    qn_map_t *map = &h->common.qstr_map;
    cm.qstr_table = m_new(uint16_t, map->used);
    // Inverts the map: it goes from name to index, while the module table is read by index. The
    // source file name has value 0 and so ends up in qstr_table[0]. Empty hash slots are skipped.
    for (size_t i = 0; i < map->alloc; ++i) {
        if (qn_map_slot_is_filled(map, i)) {
            cm.qstr_table[QN_OBJ_SMALL_INT_VALUE(map->table[i].value)] = (uint16_t)QN_OBJ_QSTR_VALUE(map->table[i].key);
        }
    }
    size_t len;
    qn_obj_list_get(h->common.const_obj_list, &len, &cm.obj_table);
    return cm;
}

std::string disassemble(Harness *h, const qn_raw_code_t *rc) {
    // Rebuilt on each call, so the tables include names and constants added by later scopes of the
    // same harness.
    qn_module_constants_t cm = constants_of(h);
    vstr_t vstr;
    qn_print_t print;
    vstr_init_print(&vstr, 64, &print);
    qn_bytecode_print(&print, rc, &cm);
    // Copied by length before the buffer is released.
    std::string text(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}

Bytes instructions(const qn_raw_code_t *rc) {
    qn_bc_prelude_t pre;
    qn_bc_prelude_decode(rc->fun_data, &pre);
    // Everything from the first opcode to the end of the function data. Leaving out the prelude
    // keeps byte comparisons independent of names, stack size and line entries.
    return Bytes(pre.opcodes, rc->fun_data + rc->fun_data_len);
}

// Adds exactly n bytes, which lets a test put a jump or label at a chosen offset. The code is
// compiled but not run, so swapping on an empty stack does no harm.
void fill(emit_t *emit, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        qn_emit_bc_rot_two(emit); // one byte, no stack change
    }
}

// Two bytes, 0x51 and 0x63, which end most of the expected sequences below.
void load_none_return(emit_t *emit) {
    qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_NONE);
    qn_emit_bc_return_value(emit);
}

class EmitBcTest : public QnTest {};

TEST_F(EmitBcTest, EmptyScopeStillDeclaresOneStateWord) {
    Harness h;
    harness_init(&h, 1);
    scope_t *scope = new_scope("f");
    // A raise without arguments pushes nothing, so the measured depth is 0, yet the prelude must
    // still declare one state word.
    run_passes(&h, scope, [](emit_t *emit) { qn_emit_bc_raise_varargs(emit, 0); });
    const qn_raw_code_t *rc = scope->raw_code;
    ASSERT_EQ(rc->kind, QN_CODE_BYTECODE);
    // Signature (n_state 1), sizes (n_info 1), name index 1, RAISE_LAST.
    EXPECT_EQ(Bytes(rc->fun_data, rc->fun_data + rc->fun_data_len), (Bytes{0x00, 0x02, 0x01, QN_BC_RAISE_LAST}));
    EXPECT_EQ(disassemble(&h, rc), "code f (file test.py, n_state 1, n_exc_stack 0, flags 0x00, args 0+0, defaults 0)\n"
                                   "  0000 RAISE_LAST\n");
}

TEST_F(EmitBcTest, PreludeNamesArgumentSlotsAndCells) {
    Harness h;
    harness_init(&h, 1);
    scope_t *scope = new_scope("f");
    // A free variable in slot 0, then parameters a and b; b is captured by an inner function.
    scope->id_info = m_new0(id_info_t, 3);
    // The fields are kind, flags, slot and name. The free variable has no parameter flag, so the
    // listing shows its slot as * where the parameters show their names.
    scope->id_info[0] = {ID_INFO_KIND_FREE, 0, 0, qstr_from_str("x")};
    scope->id_info[1] = {ID_INFO_KIND_LOCAL, ID_FLAG_IS_PARAM, 1, qstr_from_str("a")};
    scope->id_info[2] = {ID_INFO_KIND_CELL, ID_FLAG_IS_PARAM, 2, qstr_from_str("b")};
    scope->id_info_len = 3;
    // The free variable's slot counts as a positional argument, hence "args 3+0" for a function
    // with two parameters.
    scope->num_pos_args = 3;
    // Three local slots plus a stack depth of two for the addition give n_state 5.
    scope->num_locals = 3;
    scope->exc_stack_size = 1;
    scope->scope_flags = QN_SCOPE_FLAG_VARARGS | QN_SCOPE_FLAG_REFGLOBALS;
    run_passes(&h, scope, [](emit_t *emit) {
        qn_emit_bc_set_source_line(emit, 2);
        // Locals are addressed by slot, so the name is passed as null. Slot 1 fits the one-byte
        // form; the dereferencing load of slot 2 takes an operand byte, which puts the addition at
        // offset 3.
        qn_emit_bc_load_local(emit, QN_QSTRnull, 1, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_load_local(emit, QN_QSTRnull, 2, QN_EMIT_IDOP_LOCAL_DEREF);
        qn_emit_bc_binary_op(emit, QN_BINARY_OP_ADD);
        qn_emit_bc_return_value(emit);
    });
    EXPECT_EQ(disassemble(&h, scope->raw_code),
        "code f (file test.py, n_state 5, n_exc_stack 1, flags 0x04, args 3+0, defaults 0)\n"
        "  args: * a b\n"
        "  cells: 2\n"
        "  lines: 0:2\n"
        "  0000 LOAD_FAST 1\n"
        "  0001 LOAD_DEREF 2\n"
        "  0003 BINARY_OP +\n"
        "  0004 RETURN_VALUE\n");
}

// Sequences with their instruction bytes (each followed by RETURN_VALUE).
struct EmitCase {
    const char *what;
    // A plain function pointer, so the lambdas in the tables can't capture. The sequence must
    // leave exactly one value on the stack for the RETURN_VALUE that check_cases adds.
    void (*emit)(emit_t *emit);
    Bytes bytes;
};

void check_cases(const EmitCase *cases, size_t n) {
    Harness h;
    harness_init(&h, 2);
    for (size_t i = 0; i < n; ++i) {
        scope_t *scope = new_scope("f");
        // Covers the highest slot used in the tables, 16.
        scope->num_locals = 20;
        // Copied out so that the lambda captures a plain pointer instead of the table.
        void (*emit_fn)(emit_t *) = cases[i].emit;
        run_passes(&h, scope, [emit_fn](emit_t *emit) {
            emit_fn(emit);
            qn_emit_bc_return_value(emit);
        });
        Bytes expected = cases[i].bytes;
        expected.push_back(QN_BC_RETURN_VALUE);
        EXPECT_EQ(instructions(scope->raw_code), expected) << cases[i].what;
    }
}

TEST_F(EmitBcTest, ShortFormsAndOperandEncodings) {
    // Ints from -16 to 47 take one byte, 0x70 + 16 + value, so 47 gives 0xaf. Others follow 0x22
    // in groups of seven bits, high group first, with the top bit set on all but the last byte.
    // The first group is signed: 48 and -17 fit one byte as 0x30 and 0x6f, but 64 needs 0x80 0x40,
    // since a lone 0x40 would read as -64.
    static const EmitCase cases[] = {
        {"small int -16", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, -16); }, {0x70}},
        {"small int 47", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, 47); }, {0xaf}},
        {"small int 48", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, 48); }, {0x22, 0x30}},
        {"small int -17", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, -17); }, {0x22, 0x6f}},
        {"small int 64", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, 64); }, {0x22, 0x80, 0x40}},
        {"small int -65", [](emit_t *e) { qn_emit_bc_load_const_small_int(e, -65); }, {0x22, 0xff, 0x3f}},
        {"tokens",
            [](emit_t *e) {
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_FALSE);
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_TRUE);
                qn_emit_bc_build(e, 2, QN_EMIT_BUILD_TUPLE);
            },
            {0x50, 0x52, 0x2a, 0x02}},
        {"fast locals 15 and 16",
            [](emit_t *e) {
                // Slots up to 15 are part of the opcode: 0xb0 + 15 loads and 0xcf stores slot 15.
                // Slot 16 takes the two-byte forms, 0x24 to load and 0x26 to store.
                qn_emit_bc_load_local(e, QN_QSTRnull, 15, QN_EMIT_IDOP_LOCAL_FAST);
                qn_emit_bc_store_local(e, QN_QSTRnull, 16, QN_EMIT_IDOP_LOCAL_FAST);
                qn_emit_bc_load_local(e, QN_QSTRnull, 16, QN_EMIT_IDOP_LOCAL_FAST);
                qn_emit_bc_store_local(e, QN_QSTRnull, 15, QN_EMIT_IDOP_LOCAL_FAST);
                qn_emit_bc_delete_local(e, QN_QSTRnull, 3, QN_EMIT_IDOP_LOCAL_FAST);
                qn_emit_bc_delete_local(e, QN_QSTRnull, 4, QN_EMIT_IDOP_LOCAL_DEREF);
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_NONE);
            },
            {0xbf, 0x26, 0x10, 0x24, 0x10, 0xcf, 0x28, 0x03, 0x29, 0x04, 0x51}},
        {"not in, is not",
            [](emit_t *e) {
                qn_emit_bc_load_null(e);
                qn_emit_bc_load_null(e);
                // The negated comparisons have no opcode of their own. The plain operator is
                // emitted and 0xd3 then inverts its result; "is not" below works the same way.
                qn_emit_bc_binary_op(e, QN_BINARY_OP_NOT_IN);
                qn_emit_bc_load_null(e);
                qn_emit_bc_binary_op(e, QN_BINARY_OP_IS_NOT);
            },
            {0x53, 0x53, 0xd7 + QN_BINARY_OP_IN, 0xd3, 0x53, 0xd7 + QN_BINARY_OP_IS, 0xd3}},
        {"delete item stores null",
            [](emit_t *e) {
                qn_emit_bc_load_null(e);
                qn_emit_bc_load_null(e);
                // Deletion is a store of NULL: NULL is pushed on top of the object and index,
                // rotated beneath them, and STORE_SUBSCR does the rest.
                qn_emit_bc_subscr(e, QN_EMIT_SUBSCR_DELETE);
                qn_emit_bc_load_null(e);
            },
            {0x53, 0x53, QN_BC_LOAD_NULL, QN_BC_ROT_THREE, QN_BC_STORE_SUBSCR, 0x53}},
        {"store comp of a dict counts the value",
            [](emit_t *e) {
                for (int i = 0; i < 7; ++i) {
                    qn_emit_bc_load_null(e);
                }
                // The operand packs a stack distance and the kind of collection as distance << 2 |
                // kind. A dict comprehension has a key and a value on the stack, so 5 becomes 6;
                // the set below stores one item and keeps its 4. Three values come off in total,
                // leaving four for the pops and the return.
                qn_emit_bc_store_comp(e, SCOPE_DICT_COMP, 5);
                qn_emit_bc_store_comp(e, SCOPE_SET_COMP, 4);
                qn_emit_bc_pop_top(e);
                qn_emit_bc_pop_top(e);
                qn_emit_bc_pop_top(e);
            },
            {0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x2f, (6 << 2) | 1, 0x2f, (4 << 2) | 2, 0x59, 0x59, 0x59}},
        {"calls",
            [](emit_t *e) {
                for (int i = 0; i < 7; ++i) {
                    qn_emit_bc_load_null(e);
                }
                // The operand is n_kw << 8 | n_pos, here 2 << 8 | 1 = 0x201, which splits into
                // seven-bit groups as 0x84 0x01. All seven words are consumed and one result is
                // left.
                qn_emit_bc_call_function(e, 1, 2, QN_EMIT_STAR_FLAG_DOUBLE); // f, a, k, v, k, v, mask
            },
            {0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x53, 0x35, 0x84, 0x01}},
    };
    check_cases(cases, QN_ARRAY_SIZE(cases));
}

TEST_F(EmitBcTest, JumpFormsAtTheEdges) {
    // The backward kinds put the label at offset 0 and jump after the filler; the forward kinds
    // jump first and put the label after it.
    enum Kind { BACK_JUMP, BACK_UNWIND, BACK_UNWIND_ITER, FWD_SIGNED, FWD_UNSIGNED };
    struct Case {
        Kind kind;
        size_t n_fill;
        // Offset of the jump in the instructions: n_fill for backward jumps, 1 for forward ones,
        // which follow a one-byte load.
        size_t jump_pos;
        Bytes jump;
        const char *line; // disassembly of the jump
    };
    // Distances run from the end of the jump. Signed ones are stored with a bias: 62 filler bytes
    // and a 2-byte jump give -64, stored as 0x00. One filler byte more no longer fits, and the
    // 3-byte form ends at 66, so -66 + 0x4000 is stored low seven bits first as 0xbe 0x7f.
    // Unsigned distances have no bias, so 127 is 0x7f and 128 is 0x80 0x01.
    const Case cases[] = {
        {BACK_JUMP, 62, 62, {0x42, 0x00}, "  0062 JUMP 0000\n"},                           // -64
        {BACK_JUMP, 63, 63, {0x42, 0xbe, 0x7f}, "  0063 JUMP 0000\n"},                     // -65
        {BACK_UNWIND, 61, 61, {0x40, 0x00, 0x02}, "  0061 UNWIND_JUMP 0000 2\n"},            // -64
        {BACK_UNWIND, 62, 62, {0x40, 0xbe, 0x7f, 0x02}, "  0062 UNWIND_JUMP 0000 2\n"},      // -66
        {BACK_UNWIND_ITER, 61, 61, {0x40, 0x00, 0x82}, "  0061 UNWIND_JUMP 0000 2 drop_iter\n"},
        {FWD_SIGNED, 63, 1, {0x44, 0x7f}, "  0001 POP_JUMP_IF_FALSE 0066\n"},              // 63
        {FWD_SIGNED, 64, 1, {0x44, 0xc0, 0x80}, "  0001 POP_JUMP_IF_FALSE 0068\n"},        // 64
        {FWD_UNSIGNED, 126, 1, {0x45, 0x7f}, "  0001 JUMP_IF_TRUE_OR_POP 0130\n"},         // 127
        {FWD_UNSIGNED, 127, 1, {0x45, 0x80, 0x01}, "  0001 JUMP_IF_TRUE_OR_POP 0132\n"},   // 128
    };
    Harness h;
    harness_init(&h, 2);
    for (const Case &c : cases) {
        scope_t *scope = new_scope("f");
        Kind kind = c.kind;
        size_t n_fill = c.n_fill;
        run_passes(&h, scope, [kind, n_fill](emit_t *emit) {
            switch (kind) {
                case BACK_JUMP:
                case BACK_UNWIND:
                case BACK_UNWIND_ITER:
                    qn_emit_bc_label_assign(emit, 0);
                    fill(emit, n_fill);
                    if (kind == BACK_JUMP) {
                        qn_emit_bc_jump(emit, 0);
                    } else {
                        // The break flag is combined with label 0. It sets the top bit of the
                        // block count byte, turning 2 into 0x82, which the disassembler shows as
                        // drop_iter.
                        qn_emit_bc_unwind_jump(emit, kind == BACK_UNWIND ? 0 : QN_EMIT_BREAK_FROM_FOR, 2);
                    }
                    // No jump targets this label. Code after an unconditional jump is dropped
                    // until a label is placed, so without it the closing return would vanish.
                    qn_emit_bc_label_assign(emit, 1);
                    load_none_return(emit);
                    break;
                case FWD_SIGNED:
                    qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_TRUE);
                    qn_emit_bc_pop_jump_if(emit, false, 0);
                    fill(emit, n_fill);
                    qn_emit_bc_label_assign(emit, 0);
                    load_none_return(emit);
                    break;
                case FWD_UNSIGNED:
                    qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_TRUE);
                    // Keeps the tested value when it jumps and pops it when it doesn't. The
                    // fall-through path therefore pushes another True below, so both paths reach
                    // the label with one value to return.
                    qn_emit_bc_jump_if_or_pop(emit, true, 0);
                    fill(emit, n_fill);
                    qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_TRUE);
                    qn_emit_bc_label_assign(emit, 0);
                    qn_emit_bc_return_value(emit);
                    break;
            }
        });
        Bytes code = instructions(scope->raw_code);
        // Guards the iterator arithmetic in the next check: a jump that came out too short must
        // stop the test here.
        ASSERT_GE(code.size(), c.jump_pos + c.jump.size());
        EXPECT_EQ(Bytes(code.begin() + c.jump_pos, code.begin() + c.jump_pos + c.jump.size()), c.jump) << c.line;
        EXPECT_NE(disassemble(&h, scope->raw_code).find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(EmitBcTest, BreakWithoutExceptBlocksPopsTheIterator) {
    Harness h;
    harness_init(&h, 2);
    scope_t *scope = new_scope("f");
    run_passes(&h, scope, [](emit_t *emit) {
        // With no exception blocks to unwind, no UNWIND_JUMP is needed. The four words of the
        // iterator are popped one by one (0x59 four times) and a plain jump follows; its target is
        // the next instruction, so the distance 0 is stored as 0x40.
        qn_emit_bc_unwind_jump(emit, QN_EMIT_BREAK_FROM_FOR, 0);
        qn_emit_bc_label_assign(emit, 0);
        load_none_return(emit);
    });
    EXPECT_EQ(instructions(scope->raw_code), (Bytes{0x59, 0x59, 0x59, 0x59, 0x42, 0x40, 0x51, 0x63}));
}

// Random programs of forward and backward jumps around fillers of random length: labels move
// between passes and jump forms shrink. Every jump must land on its label, and be short exactly
// when its final distance fits the short form.
TEST_F(EmitBcTest, LabelsResolveWhileJumpFormsShrink) {
    struct Item {
        int kind; // 0 fill, 1 conditional jump, 2 setup block (unsigned, forward), 3 label
        int arg;  // fill length or label
    };
    // The fixed seed makes the same programs come up on each run, so the program number in a
    // failure message can be reproduced.
    std::mt19937 rng(12345);
    const int n_labels = 24;
    Harness h;
    harness_init(&h, n_labels);
    int total_emit_passes = 0;
    const int n_programs = 150;
    for (int prog = 0; prog < n_programs; ++prog) {
        std::vector<Item> items;
        int next_label = 0;
        // Ends when the last label is placed, so a jump can name any label number and still have a
        // target.
        while (next_label < n_labels) {
            int r = rng() % 8;
            // Out of eight draws, on average three add 1 to 45 filler bytes, two a conditional
            // jump, one a setup block and two a label. With 24 labels the distances fall on both
            // sides of the short limits.
            if (r < 3) {
                items.push_back({0, (int)(rng() % 45) + 1});
            } else if (r < 5) {
                items.push_back({1, (int)(rng() % n_labels)});
            } else if (r < 6) {
                // Setup blocks can only point forward, so the label is picked from those not yet
                // placed. Conditional jumps above may go either way.
                items.push_back({2, next_label + (int)(rng() % (n_labels - next_label))});
            } else {
                items.push_back({3, next_label++});
            }
        }
        scope_t *scope = new_scope("f");
        const std::vector<Item> *program = &items;
        total_emit_passes += run_passes(&h, scope, [program](emit_t *emit) {
            for (const Item &it : *program) {
                switch (it.kind) {
                    case 0:
                        fill(emit, it.arg);
                        break;
                    case 1:
                        qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_TRUE);
                        // The label's lowest bit picks the condition, so both jump opcodes get
                        // used.
                        qn_emit_bc_pop_jump_if(emit, it.arg & 1, it.arg);
                        break;
                    case 2:
                        qn_emit_bc_setup_block(emit, it.arg, QN_EMIT_SETUP_BLOCK_EXCEPT);
                        break;
                    case 3:
                        qn_emit_bc_label_assign(emit, it.arg);
                        // The values 1000 to 1023 lie far outside the one-byte int range, so the
                        // disassembly shows them as LOAD_CONST_SMALL_INT with an operand that
                        // tells the labels apart.
                        qn_emit_bc_load_const_small_int(emit, 1000 + it.arg); // marks the label
                        qn_emit_bc_pop_top(emit);
                        break;
                }
            }
            load_none_return(emit);
        });

        // Instruction offsets, label positions and jumps (offset, target) from the disassembly.
        std::string text = disassemble(&h, scope->raw_code);
        std::vector<unsigned> offsets;
        std::map<int, unsigned> label_at;
        std::vector<std::pair<unsigned, unsigned>> jumps;
        // Instruction lines start with a newline, two spaces and the offset. Prelude lines such as
        // "  lines:" have the same indent but no number, so sscanf matches nothing and they are
        // skipped.
        for (size_t pos = 0; (pos = text.find("\n  ", pos)) != std::string::npos; ++pos) {
            unsigned off, arg;
            char name[32];
            int n = sscanf(text.c_str() + pos + 3, "%u %31s %u", &off, name, &arg);
            if (n < 2) {
                continue;
            }
            offsets.push_back(off);
            // An operand-less instruction can also give n == 3, because %u skips the line break
            // and reads the next line's offset. The opcode names below are what decides whether
            // arg means anything.
            if (n == 3) {
                if (strcmp(name, "LOAD_CONST_SMALL_INT") == 0) {
                    label_at[(int)arg - 1000] = off;
                } else if (strcmp(name, "POP_JUMP_IF_TRUE") == 0 || strcmp(name, "POP_JUMP_IF_FALSE") == 0 ||
                    strcmp(name, "SETUP_EXCEPT") == 0) {
                    jumps.emplace_back(off, arg);
                }
            }
        }
        // The end of the code serves as a final offset, so the last instruction has a size too.
        offsets.push_back((unsigned)instructions(scope->raw_code).size());
        // The programs contain no unconditional transfer before the end, so no jump is dropped,
        // and the disassembly lists them in program order. The j-th jump belongs to the j-th item
        // of kind 1 or 2.
        size_t j = 0;
        for (const Item &it : items) {
            if (it.kind != 1 && it.kind != 2) {
                continue;
            }
            ASSERT_LT(j, jumps.size());
            unsigned off = jumps[j].first;
            EXPECT_EQ(jumps[j].second, label_at[it.arg]) << "program " << prog << " jump " << j;
            // Instruction size from the next offset; the short form is 2 bytes.
            unsigned size = 0;
            for (size_t k = 0; k + 1 < offsets.size(); ++k) {
                if (offsets[k] == off) {
                    size = offsets[k + 1] - off;
                }
            }
            // A short jump must reach its label; a long one must be needed: made short, its
            // forward label would come one byte closer and still be out of reach.
            int dist = (int)label_at[it.arg] - (int)(off + 2);
            // Distances are taken from the end of a 2-byte jump. For a long jump at 10 with its
            // label at 77, 77 - 12 is 65; the short form would pull the label back by one byte to
            // 64, still above 63, so three bytes are right. Backward labels don't move with the
            // jump's size.
            if (size == 3 && dist > 0) {
                --dist;
            }
            // Conditional jumps carry a signed distance, setup blocks an unsigned one.
            bool fits = it.kind == 1 ? (dist >= -64 && dist <= 63) : (dist >= 0 && dist <= 127);
            EXPECT_EQ(size, fits ? 2u : 3u) << "program " << prog << " jump " << j;
            ++j;
        }
        // No jump in the listing may be left without an item.
        EXPECT_EQ(j, jumps.size());
    }
    // The programs need repeated emit passes.
    EXPECT_GT(total_emit_passes, n_programs);
}

TEST_F(EmitBcTest, LineTableAfterLongGaps) {
    Harness h;
    harness_init(&h, 1);
    scope_t *scope = new_scope("f");
    // Kept in a variable because the same calls are compiled twice, with and without line
    // recording.
    auto body = [](emit_t *emit) {
        qn_emit_bc_set_source_line(emit, 1); // the starting line: nothing to record
        fill(emit, 2);
        qn_emit_bc_set_source_line(emit, 300); // 299 lines: one two-byte entry
        fill(emit, 1);
        qn_emit_bc_set_source_line(emit, 3300); // 3000 lines: two entries
        qn_emit_bc_set_source_line(emit, 5);    // lines never go back
        fill(emit, 40);
        qn_emit_bc_set_source_line(emit, 3301); // 40 bytes: 31, then 9 with the line
        load_none_return(emit);
    };
    run_passes(&h, scope, body);
    std::string text = disassemble(&h, scope->raw_code);
    // The jump of 3000 lines exceeds what one entry can hold, 2047, so 3:2347 appears as a step on
    // the way to 3300. Likewise 34:3300 splits the 40-byte gap, as one entry covers at most 31
    // bytes.
    EXPECT_NE(text.find("  lines: 2:300 3:2347 3:3300 34:3300 43:3301\n"), std::string::npos) << text;

    qn_bc_prelude_t pre;
    qn_bc_prelude_decode(scope->raw_code->fun_data, &pre);
    // A one-byte entry holds bytes in its low five bits and lines above them: 0x1f is 31 bytes,
    // 0x29 is 9 bytes and 1 line. With the top bit set, the low four bits are bytes and the
    // remaining eleven, spread over two bytes, are lines: 0x92 0x2b is 2 bytes and 0x12b = 299
    // lines.
    EXPECT_EQ(Bytes(pre.line_info, pre.line_info_top), (Bytes{0x92, 0x2b, 0xf1, 0xff, 0xb0, 0xb9, 0x1f, 0x29}));
    const size_t lines_at[][2] = {{0, 1}, {1, 1}, {2, 300}, {3, 3300}, {42, 3300}, {43, 3301}, {44, 3301}};
    for (const auto &c : lines_at) {
        EXPECT_EQ(qn_bc_get_source_line(pre.line_info, pre.line_info_top, c[0]), c[1]) << c[0];
    }

    // From optimisation level 3 on no lines are recorded.
    QN_STATE_VM(qn_optimise_value) = 3;
    scope_t *optimised = new_scope("f");
    run_passes(&h, optimised, body);
    qn_bc_prelude_decode(optimised->raw_code->fun_data, &pre);
    // The table is an empty range, with start and end equal.
    EXPECT_EQ(pre.line_info, pre.line_info_top);
    // This setting belongs to the VM state, not to the harness, so it is put back for code that
    // compiles afterwards.
    QN_STATE_VM(qn_optimise_value) = 0;
}

TEST_F(EmitBcTest, CodeAfterUnconditionalTransfersIsDropped) {
    struct Case {
        const char *what;
        void (*transfer)(emit_t *emit);
        Bytes bytes;
    };
    const Case cases[] = {
        {"return", [](emit_t *e) { load_none_return(e); }, {0x51, 0x63}},
        {"raise", [](emit_t *e) { qn_emit_bc_raise_varargs(e, 0); }, {0x64}},
        {"jump", [](emit_t *e) { qn_emit_bc_jump(e, 0); }, {0x42, 0x40}},
        {"pop except jump", [](emit_t *e) { qn_emit_bc_pop_except_jump(e, 0); }, {0x4a, 0x00}},
        {"unwind jump", [](emit_t *e) { qn_emit_bc_unwind_jump(e, 0, 1); }, {0x40, 0x40, 0x01}},
    };
    Harness h;
    harness_init(&h, 2);
    for (const Case &c : cases) {
        scope_t *scope = new_scope("f");
        void (*transfer)(emit_t *) = c.transfer;
        run_passes(&h, scope, [transfer](emit_t *emit) {
            // Four of the five transfers jump to label 0, so that label is reached even though all
            // code in between is dropped. The return and raise rows have no target there; placing
            // the label alone revives emission.
            transfer(emit);
            // Dead: no bytes, no jumps, but the stack is still accounted.
            qn_emit_bc_load_const_small_int(emit, 1000);
            qn_emit_bc_pop_jump_if(emit, true, 1);
            qn_emit_bc_jump(emit, 0);
            // Emits no byte, yet counts as one value on the stack, which the first live
            // instruction after label 0 then pops.
            qn_emit_bc_load_null(emit);
            qn_emit_bc_label_assign(emit, 0);
            qn_emit_bc_pop_top(emit);
            qn_emit_bc_label_assign(emit, 1);
            load_none_return(emit);
        });
        Bytes expected = c.bytes;
        // POP_TOP, then the closing return. The jumps before it have distance 0, since nothing was
        // emitted in between: 0x40 in the signed forms and 0x00 in the unsigned pop-except form.
        expected.insert(expected.end(), {0x59, 0x51, 0x63});
        EXPECT_EQ(instructions(scope->raw_code), expected) << c.what;
    }
}

TEST_F(EmitBcTest, StackDepthOfLoopsCallsAndBlocks) {
    struct Case {
        const char *what;
        void (*emit)(emit_t *emit);
        // Deepest stack use, including peaks that occur inside a single emitter call. The numbers
        // beside the calls give the depth after each one.
        size_t max_depth;
    };
    const Case cases[] = {
        {"for loop calling a method with a keyword",
            [](emit_t *e) {
                qn_emit_bc_load_global(e, QN_QSTR_BaseException, QN_EMIT_IDOP_GLOBAL_NAME); // 1
                // The iterator takes four words and replaces the iterable, so the depth goes from
                // 1 to 4.
                qn_emit_bc_get_iter(e, true);                                                // 4
                qn_emit_bc_label_assign(e, 0);
                qn_emit_bc_for_iter(e, 1);                                               // 5
                qn_emit_bc_load_method(e, QN_QSTR_BaseException, false);                 // 6
                qn_emit_bc_load_const_str(e, QN_QSTR_BaseException);                    // 7
                qn_emit_bc_load_const_small_int(e, 1);                                   // 8
                // Removes the two method words and the keyword's name and value, then pushes the
                // result: 8 - 4 + 1 = 5.
                qn_emit_bc_call_method(e, 0, 1, 0);                                      // 5
                qn_emit_bc_pop_top(e);                                                   // 4
                qn_emit_bc_jump(e, 0);
                qn_emit_bc_label_assign(e, 1);
                qn_emit_bc_for_iter_end(e); // 0
            },
            8},
        {"with block",
            [](emit_t *e) {
                qn_emit_bc_load_null(e);                                // 1: the manager
                qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_WITH); // 3
                qn_emit_bc_pop_top(e);                                  // 2
                // The peak of 5 exists just within this call, while the depth is 3 before it and 1
                // after. Recording the depth between calls would miss it.
                qn_emit_bc_with_cleanup(e, 0);                          // 3, 5 inside, then 1
                qn_emit_bc_end_finally(e);                              // 0
            },
            5},
        {"except handler",
            [](emit_t *e) {
                qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_EXCEPT);
                qn_emit_bc_pop_except_jump(e, 1);
                qn_emit_bc_label_assign(e, 0);
                qn_emit_bc_start_except_handler(e); // 4
                qn_emit_bc_pop_top(e);              // 3: a bare except clause
                qn_emit_bc_pop_except_jump(e, 1);
                qn_emit_bc_label_assign(e, 2);
                qn_emit_bc_adjust_stack_size(e, 1); // 4: the unmatched exception
                qn_emit_bc_end_finally(e);          // 3
                qn_emit_bc_end_except_handler(e);   // 0
                qn_emit_bc_label_assign(e, 1);
            },
            4},
    };
    Harness h;
    harness_init(&h, 3);
    for (const Case &c : cases) {
        scope_t *scope = new_scope("f");
        scope->num_locals = 2;
        void (*emit_fn)(emit_t *) = c.emit;
        run_passes(&h, scope, [emit_fn](emit_t *emit) {
            emit_fn(emit);
            load_none_return(emit);
        });
        EXPECT_EQ(scope->stack_size, c.max_depth) << c.what;
        qn_bc_prelude_t pre;
        qn_bc_prelude_decode(scope->raw_code->fun_data, &pre);
        // The state holds the two locals and the stack together: the for loop, with depth 8,
        // declares 10 words.
        EXPECT_EQ(pre.sig.n_state, 2 + c.max_depth) << c.what;
    }
}

TEST_F(EmitBcTest, FunctionsAndClosuresReferenceTheirChildren) {
    Harness h;
    harness_init(&h, 1);
    // Inner functions are compiled first, so their raw code is complete when the outer one is
    // disassembled along with its children.
    scope_t *gen = new_scope("gen");
    run_passes(&h, gen, [](emit_t *emit) {
        qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_NONE);
        // The yield marks the raw code as a generator, although the test sets no scope flag; the
        // listing shows it as flags 0x01.
        qn_emit_bc_yield(emit, QN_EMIT_YIELD_VALUE);
        qn_emit_bc_return_value(emit);
    });
    scope_t *inner = new_scope("inner");
    run_passes(&h, inner, [](emit_t *emit) { load_none_return(emit); });
    EXPECT_TRUE(gen->raw_code->is_generator);
    EXPECT_FALSE(inner->raw_code->is_generator);

    scope_t *outer = new_scope("outer");
    outer->num_locals = 2;
    run_passes(&h, outer, [gen, inner](emit_t *emit) {
        // With no defaults the short MAKE_FUNCTION form is used, and nothing has to be on the
        // stack. This first child gets index 0.
        qn_emit_bc_make_function(emit, gen, 0, 0);
        qn_emit_bc_pop_top(emit);
        qn_emit_bc_load_null(emit); // positional defaults
        qn_emit_bc_load_null(emit); // keyword defaults
        qn_emit_bc_load_local(emit, QN_QSTRnull, 0, QN_EMIT_IDOP_LOCAL_FAST);
        qn_emit_bc_load_local(emit, QN_QSTRnull, 1, QN_EMIT_IDOP_LOCAL_FAST);
        // Two cells and one positional default. Both default words are pushed even though there
        // are no keyword defaults, so four stack words are taken; with two locals that gives
        // n_state 6. The operands are child index 1 and cell count 2.
        qn_emit_bc_make_closure(emit, inner, 2, 1, 0);
        qn_emit_bc_return_value(emit);
    });
    const qn_raw_code_t *rc = outer->raw_code;
    EXPECT_EQ(instructions(rc), (Bytes{0x32, 0x00, 0x59, 0x53, 0x53, 0xb0, 0xb1, 0x21, 0x01, 0x02, 0x63}));
    // Checked fatally because the next lines index the array.
    ASSERT_NE(rc->children, nullptr);
    EXPECT_EQ(rc->children[0], gen->raw_code);
    EXPECT_EQ(rc->children[1], inner->raw_code);
    EXPECT_EQ(disassemble(&h, rc),
        "code outer (file test.py, n_state 6, n_exc_stack 0, flags 0x00, args 0+0, defaults 0)\n"
        "  0000 MAKE_FUNCTION 0\n"
        "  0002 POP_TOP\n"
        "  0003 LOAD_NULL\n"
        "  0004 LOAD_NULL\n"
        "  0005 LOAD_FAST 0\n"
        "  0006 LOAD_FAST 1\n"
        "  0007 MAKE_CLOSURE_DEFARGS 1 2\n"
        "  0010 RETURN_VALUE\n"
        "code gen (file test.py, n_state 1, n_exc_stack 0, flags 0x01, args 0+0, defaults 0)\n"
        "  0000 LOAD_CONST_NONE\n"
        "  0001 YIELD_VALUE\n"
        "  0002 RETURN_VALUE\n"
        "code inner (file test.py, n_state 1, n_exc_stack 0, flags 0x00, args 0+0, defaults 0)\n"
        "  0000 LOAD_CONST_NONE\n"
        "  0001 RETURN_VALUE\n");
}

TEST_F(EmitBcTest, FormatLimitsRaiseBytecodeOverflow) {
    struct Case {
        const char *what;
        void (*emit)(emit_t *emit);
        bool overflows;
    };
    // The long forms hold 15 bits. Signed distances therefore run from -0x4000 to 0x3fff and
    // unsigned ones from 0 to 0x7fff, and most rows come in pairs just inside and just outside a
    // limit.
    const Case cases[] = {
        {"signed forward 0x3fff",
            [](emit_t *e) {
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_TRUE);
                qn_emit_bc_pop_jump_if(e, true, 0);
                fill(e, 0x3fff);
                qn_emit_bc_label_assign(e, 0);
            },
            false},
        {"signed forward 0x4000",
            [](emit_t *e) {
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_TRUE);
                qn_emit_bc_pop_jump_if(e, true, 0);
                fill(e, 0x4000);
                qn_emit_bc_label_assign(e, 0);
            },
            true},
        {"signed backward -0x4000",
            [](emit_t *e) {
                qn_emit_bc_label_assign(e, 0);
                // The load takes 1 byte and the long jump 3, so the jump ends at 0x4000 and the
                // distance back to offset 0 is exactly -0x4000. The next row has one filler byte
                // more.
                fill(e, 0x4000 - 4);
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_TRUE);
                qn_emit_bc_pop_jump_if(e, true, 0);
            },
            false},
        {"signed backward -0x4001",
            [](emit_t *e) {
                qn_emit_bc_label_assign(e, 0);
                fill(e, 0x4000 - 3);
                qn_emit_bc_load_const_tok(e, QN_TOKEN_KW_TRUE);
                qn_emit_bc_pop_jump_if(e, true, 0);
            },
            true},
        {"unsigned forward 0x7fff",
            [](emit_t *e) {
                qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_FINALLY);
                fill(e, 0x7fff);
                qn_emit_bc_label_assign(e, 0);
            },
            false},
        {"unsigned forward 0x8000",
            [](emit_t *e) {
                qn_emit_bc_setup_block(e, 0, QN_EMIT_SETUP_BLOCK_FINALLY);
                fill(e, 0x8000);
                qn_emit_bc_label_assign(e, 0);
            },
            true},
        {"closure over 256 cells",
            [](emit_t *e) {
                // Accounts for 256 cells on the stack without emitting 256 loads. The scope passed
                // next is NULL, so the count has to be refused before the scope is used.
                qn_emit_bc_adjust_stack_size(e, 256);
                qn_emit_bc_make_closure(e, NULL, 256, 0, 0);
            },
            true},
        {"unwind through 127 blocks",
            [](emit_t *e) {
                // The block count shares its byte with the drop-iterator flag in the top bit,
                // which leaves seven bits and a limit of 127.
                qn_emit_bc_unwind_jump(e, 0, 127);
                qn_emit_bc_label_assign(e, 0);
            },
            false},
        {"unwind through 128 blocks",
            [](emit_t *e) {
                qn_emit_bc_unwind_jump(e, 0, 128);
                qn_emit_bc_label_assign(e, 0);
            },
            true},
        {"call with 256 positional arguments",
            [](emit_t *e) {
                // The function plus its 256 arguments. The positional count has just the low eight
                // bits of the call operand, so 256 would run into the keyword count.
                qn_emit_bc_adjust_stack_size(e, 257);
                qn_emit_bc_call_function(e, 256, 0, 0);
            },
            true},
    };
    Harness h;
    // Shared by all rows, so a case that raises in the middle of its passes must not spoil the
    // next one, which starts over with a new scope.
    harness_init(&h, 1);
    for (const Case &c : cases) {
        scope_t *scope = new_scope("f");
        void (*emit_fn)(emit_t *) = c.emit;
        qn_obj_t exc = qn_test_catch([&] {
            run_passes(&h, scope, [emit_fn](emit_t *emit) {
                emit_fn(emit);
                load_none_return(emit);
            });
        });
        if (c.overflows) {
            ASSERT_NE(exc, QN_OBJ_NULL) << c.what;
            EXPECT_EQ(qn_test_exception_text(exc), "RuntimeError: bytecode overflow") << c.what;
        } else {
            EXPECT_EQ(exc, QN_OBJ_NULL) << c.what;
            // Not raising isn't enough: the emit pass must also have stored bytecode in the raw
            // code.
            EXPECT_EQ(scope->raw_code->kind, QN_CODE_BYTECODE) << c.what;
        }
    }
}

TEST_F(EmitBcTest, CellSlotAbove255IsRefused) {
    Harness h;
    harness_init(&h, 1);
    scope_t *scope = new_scope("f");
    scope->id_info = m_new0(id_info_t, 1);
    // The body doesn't touch the variable, so the refusal comes from listing the cell in the
    // prelude, not from a load or store.
    scope->id_info[0] = {ID_INFO_KIND_CELL, 0, 256, qstr_from_str("x")};
    scope->id_info_len = 1;
    // 257 locals make slot 256 a valid local, which leaves the cell limit as the reason for the
    // error.
    scope->num_locals = 257;
    qn_obj_t exc = qn_test_catch([&] { run_passes(&h, scope, [](emit_t *emit) { load_none_return(emit); }); });
    ASSERT_NE(exc, QN_OBJ_NULL);
    EXPECT_EQ(qn_test_exception_text(exc), "RuntimeError: bytecode overflow");
}

TEST_F(EmitBcTest, EqualConstantsAreSharedOnlyWhenStrictlyEqual) {
    Harness h;
    harness_init(&h, 1);
    qn_emit_common_t *ec = &h.common;
    qn_obj_t big = qn_obj_new_int_from_ll(1LL << 40);
    // The same number as big but of another type. Ordinary equality would merge the two, and
    // loading the int constant could then yield a float.
    qn_obj_t big_float = qn_obj_new_float((qn_float_t)(1LL << 40));
    qn_obj_t zero = qn_obj_new_float(0.0f);
    // Equal to 0.0 in a comparison, yet it must get its own entry or the sign would be lost.
    qn_obj_t neg_zero = qn_obj_new_float(-0.0f);
    qn_obj_t t1_items[] = {big, zero};
    // Freshly created objects, so sharing with t1 has to come from comparing contents, not
    // identity.
    qn_obj_t t2_items[] = {qn_obj_new_int_from_ll(1LL << 40), qn_obj_new_float(0.0f)};
    qn_obj_t t3_items[] = {big, neg_zero};
    qn_obj_t t1 = qn_obj_new_tuple(2, t1_items);
    qn_obj_t t2 = qn_obj_new_tuple(2, t2_items);
    qn_obj_t t3 = qn_obj_new_tuple(2, t3_items);

    EXPECT_EQ(qn_emit_common_use_const_obj(ec, big), 0u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, big_float), 1u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, zero), 2u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, neg_zero), 3u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, t1), 4u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, t2), 4u); // equal tuple: shared
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, t3), 5u); // -0.0 inside
    // Lookups go back to the earliest matching entry, even after five more were added.
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, qn_obj_new_int_from_ll(1LL << 40)), 0u);
    EXPECT_EQ(qn_emit_common_use_const_obj(ec, qn_obj_new_float(-0.0f)), 3u);

    // Ellipsis goes through the object table too, and the disassembly shows the constants.
    scope_t *scope = new_scope("f");
    // The tuple is already entry 4 and is found again on each pass, so repeated passes add no
    // duplicates. Ellipsis is new and takes entry 6, after 0 to 5.
    run_passes(&h, scope, [t2](emit_t *emit) {
        qn_emit_bc_load_const_obj(emit, t2);
        qn_emit_bc_load_const_tok(emit, QN_TOKEN_ELLIPSIS);
        qn_emit_bc_build(emit, 2, QN_EMIT_BUILD_LIST);
        qn_emit_bc_return_value(emit);
    });
    std::string text = disassemble(&h, scope->raw_code);
    EXPECT_NE(text.find("  0000 LOAD_CONST_OBJ 4 (1099511627776, 0.0)\n"
                        "  0002 LOAD_CONST_OBJ 6 Ellipsis\n"),
        std::string::npos)
        << text;
}

TEST_F(EmitBcTest, QstrIndexesAreAssignedOnce) {
    Harness h;
    harness_init(&h, 1);
    qstr a = qstr_from_str("alpha");
    qstr b = qstr_from_str("beta");
    // Index 0 is held by the source file name from harness_init, so the first new name gets 1.
    // Asking again below returns the same index.
    EXPECT_EQ(qn_emit_common_use_qstr(&h.common, a), 1u);
    EXPECT_EQ(qn_emit_common_use_qstr(&h.common, b), 2u);
    EXPECT_EQ(qn_emit_common_use_qstr(&h.common, a), 1u);
    scope_t *scope = new_scope("f");
    run_passes(&h, scope, [a, b](emit_t *emit) {
        qn_emit_bc_load_global(emit, b, QN_EMIT_IDOP_GLOBAL_GLOBAL);
        // Like item deletion, this becomes a store: NULL (0x53) is pushed, moved beneath the
        // object, and the attribute store 0x18 follows with name index 1.
        qn_emit_bc_attr(emit, a, QN_EMIT_ATTR_DELETE);
        // The relative level and the from-list, which the import by name takes off the stack and
        // replaces with the module.
        qn_emit_bc_load_const_small_int(emit, 0);
        qn_emit_bc_load_const_tok(emit, QN_TOKEN_KW_NONE);
        qn_emit_bc_import(emit, b, QN_EMIT_IMPORT_NAME);
        qn_emit_bc_import(emit, a, QN_EMIT_IMPORT_FROM);
        qn_emit_bc_store_global(emit, a, QN_EMIT_IDOP_GLOBAL_NAME);
        // The star form is the single byte 0x69; the name passed here leaves no operand.
        qn_emit_bc_import(emit, a, QN_EMIT_IMPORT_STAR);
        load_none_return(emit);
    });
    EXPECT_EQ(instructions(scope->raw_code),
        (Bytes{0x12, 0x02, 0x53, 0x5a, 0x18, 0x01, 0x80, 0x51, 0x1b, 0x02, 0x1c, 0x01, 0x16, 0x01, 0x69, 0x51, 0x63}));
}

TEST_F(EmitBcTest, GlueMakesFunctionsAndClosuresOfRawCodes) {
    Harness h;
    harness_init(&h, 1);
    scope_t *plain = new_scope("plain");
    run_passes(&h, plain, [](emit_t *emit) { load_none_return(emit); });
    scope_t *gen = new_scope("gen");
    // These bodies contain no yield, so the flags are set by hand. They are what selects the
    // wrapper type checked below.
    gen->scope_flags = QN_SCOPE_FLAG_GENERATOR;
    run_passes(&h, gen, [](emit_t *emit) { load_none_return(emit); });
    scope_t *coro = new_scope("coro");
    coro->scope_flags = QN_SCOPE_FLAG_GENERATOR | QN_SCOPE_FLAG_ASYNC;
    run_passes(&h, coro, [](emit_t *emit) { load_none_return(emit); });
    // Zeroed and left empty, since the functions are created but not called; the test checks just
    // that the pointer is kept.
    qn_module_context_t *context = m_new0(qn_module_context_t, 1);

    qn_obj_t f = qn_make_function_from_proto_fun(plain->raw_code, context, NULL);
    EXPECT_EQ(qn_obj_get_type(f), &qn_type_fun_bc);
    const qn_obj_fun_bc_t *fun = (const qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(f);
    // The function refers to the raw code's bytes directly, so that data must stay alive as long
    // as the function does.
    EXPECT_EQ(fun->bytecode, plain->raw_code->fun_data);
    EXPECT_EQ(fun->context, context);
    EXPECT_EQ(qn_obj_get_type(qn_make_function_from_proto_fun(gen->raw_code, context, NULL)), &qn_type_gen_wrap);
    EXPECT_EQ(qn_obj_get_type(qn_make_function_from_proto_fun(coro->raw_code, context, NULL)), &qn_type_coro_wrap);

    // Defaults first, then the cells.
    qn_obj_t def_item = QN_OBJ_NEW_SMALL_INT(7);
    // The order is fixed: the positional defaults tuple, the keyword defaults (null for none),
    // then the cells.
    qn_obj_t args[] = {qn_obj_new_tuple(1, &def_item), QN_OBJ_NULL, qn_obj_new_cell(QN_OBJ_NULL), qn_obj_new_cell(QN_OBJ_NULL)};
    // The flag is combined with the cell count and says that two default words come before the
    // cells. Without it the first two words would be taken as cells.
    qn_obj_t c = qn_make_closure_from_proto_fun(plain->raw_code, context, 2 | QN_MAKE_CLOSURE_HAS_DEFARGS, args);
    ASSERT_EQ(qn_obj_get_type(c), &qn_type_closure);
    const qn_obj_closure_t *closure = (const qn_obj_closure_t *)QN_OBJ_TO_PTR(c);
    ASSERT_EQ(closure->n_closed, 2u);
    EXPECT_EQ(closure->closed[0], args[2]);
    EXPECT_EQ(closure->closed[1], args[3]);
    // The default is unpacked from the tuple into the inner function's extra arguments.
    EXPECT_EQ(((const qn_obj_fun_bc_t *)QN_OBJ_TO_PTR(closure->fun))->extra_args[0], def_item);

    // No flag this time, so the array has to begin at the cells, hence args + 2, and just the
    // first one is closed over.
    qn_obj_t c2 = qn_make_closure_from_proto_fun(gen->raw_code, context, 1, args + 2);
    const qn_obj_closure_t *closure2 = (const qn_obj_closure_t *)QN_OBJ_TO_PTR(c2);
    EXPECT_EQ(closure2->closed[0], args[2]);
    // The closure wraps whatever kind the raw code calls for, so a generator stays one.
    EXPECT_EQ(qn_obj_get_type(closure2->fun), &qn_type_gen_wrap);
}

} // namespace
