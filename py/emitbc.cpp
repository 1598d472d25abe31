// The bytecode emitter.
//
// Jump forms. The stack-size pass counts every jump in its long form, so its label offsets are
// upper bounds for every later pass. From the code-size pass on, a jump keeps the short form once
// it has it (its distance can only shrink), and a long jump takes the short form as soon as the
// distance to its label fits, measured with the label's offset of the previous pass for a forward
// jump (an upper bound); a bit per jump remembers the form. Instruction sizes therefore only
// shrink from pass to pass, labels only move backwards, and an emit pass is complete once no
// label moved: then every forward offset, taken from the previous pass, is exact.
#include <string.h>

#include "py/emit.h"
#include "py/runtime.h"

// Scratch for bytes that must not land in the code: the largest single write.
#define DUMMY_DATA_SIZE (1 + QN_ENCODE_UINT_MAX_BYTES + 1)

struct emit_t {
    uint8_t dummy_data[DUMMY_DATA_SIZE];
    uint8_t pass;      // pass_kind_t
    bool suppress;     // dead code after an unconditional transfer, up to the next label
    bool overflow;     // a jump or unwind count did not fit its operand
    bool label_moved;  // a label has another offset than in the previous pass
    size_t stack_size; // current operand-stack depth
    qn_emit_common_t *emit_common;
    scope_t *scope;

    size_t last_source_line_offset;
    size_t last_source_line;

    size_t max_num_labels;
    size_t *label_offsets; // bytecode offset of every label in the latest pass that assigned it

    size_t code_info_offset; // prelude bytes written in this pass
    size_t code_info_size;   // prelude bytes of the previous pass
    size_t code_info_start;  // start of the code info (after signature and sizes)
    size_t bytecode_offset;
    size_t bytecode_size; // instruction bytes of the previous pass
    uint8_t *code_base;   // the code block, allocated after the code-size pass

    size_t n_info; // code-info and cell-list sizes of the previous pass
    size_t n_cell;
    size_t header_n_info; // the sizes this pass wrote into its prelude
    size_t header_n_cell;

    size_t n_jumps;       // jumps emitted by the stack-size pass
    size_t jump_index;    // jumps emitted so far in this pass
    size_t jump_long_alloc; // bytes of jump_long
    uint8_t *jump_long;   // bit per jump: long form in the previous pass
};

emit_t *emit_bc_new(qn_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    m_free(emit->label_offsets);
    emit->max_num_labels = max_num_labels;
    emit->label_offsets = (size_t *)m_malloc_without_collect(max_num_labels * sizeof(size_t));
}

void emit_bc_free(emit_t *emit) {
    m_free(emit->label_offsets);
    m_free(emit->jump_long);
    m_del_obj(emit_t, emit);
}

// ---- Writing bytes ------------------------------------------------------------------------------

static uint8_t *emit_get_cur_to_write_code_info(emit_t *emit, size_t n) {
    size_t off = emit->code_info_offset;
    emit->code_info_offset += n;
    if (emit->pass < QN_PASS_EMIT) {
        return emit->dummy_data;
    }
    qn_assert(emit->code_info_offset <= emit->code_info_size);
    return emit->code_base + off;
}

static void emit_write_code_info_byte(emit_t *emit, uint8_t b) {
    *emit_get_cur_to_write_code_info(emit, 1) = b;
}

static void emit_write_code_info_bytes(emit_t *emit, const uint8_t *data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        emit_write_code_info_byte(emit, data[i]);
    }
}

static void emit_write_code_info_qstr(emit_t *emit, qstr qst) {
    uint8_t buf[QN_ENCODE_UINT_MAX_BYTES];
    size_t n = qn_encode_uint(buf, qn_emit_common_use_qstr(emit->emit_common, qst)) - buf;
    emit_write_code_info_bytes(emit, buf, n);
}

// Line-table entries for a step of n_bytes instruction bytes and n_lines source lines.
static void emit_write_code_info_bytes_lines(emit_t *emit, size_t n_bytes, size_t n_lines) {
    while (n_bytes > 0 || n_lines > 0) {
        if (n_lines <= 6 || n_bytes > QN_BC_LINE_FORM2_MAX_BYTES) {
            size_t b = n_bytes < QN_BC_LINE_FORM1_MAX_BYTES ? n_bytes : QN_BC_LINE_FORM1_MAX_BYTES;
            size_t l = 0;
            if (b == n_bytes) {
                l = n_lines < QN_BC_LINE_FORM1_MAX_LINES ? n_lines : QN_BC_LINE_FORM1_MAX_LINES;
            }
            emit_write_code_info_byte(emit, (uint8_t)(l << 5 | b));
            n_bytes -= b;
            n_lines -= l;
        } else {
            size_t l = n_lines < QN_BC_LINE_FORM2_MAX_LINES ? n_lines : QN_BC_LINE_FORM2_MAX_LINES;
            emit_write_code_info_byte(emit, (uint8_t)(0x80 | ((l >> 4) & 0x70) | n_bytes));
            emit_write_code_info_byte(emit, (uint8_t)(l & 0xff));
            n_bytes = 0;
            n_lines -= l;
        }
    }
}

// Instruction bytes: dropped while suppressed, counted only before the emit pass.
static uint8_t *emit_get_cur_to_write_bytecode(emit_t *emit, size_t n) {
    if (emit->suppress) {
        return emit->dummy_data;
    }
    size_t off = emit->bytecode_offset;
    emit->bytecode_offset += n;
    if (emit->pass < QN_PASS_EMIT) {
        return emit->dummy_data;
    }
    qn_assert(emit->bytecode_offset <= emit->bytecode_size);
    return emit->code_base + emit->code_info_size + off;
}

static void emit_write_bytecode_byte(emit_t *emit, qn_int_t stack_adj, uint8_t b) {
    qn_emit_bc_adjust_stack_size(emit, stack_adj);
    *emit_get_cur_to_write_bytecode(emit, 1) = b;
}

static void emit_write_bytecode_byte_uint(emit_t *emit, qn_int_t stack_adj, uint8_t b, qn_uint_t val) {
    qn_emit_bc_adjust_stack_size(emit, stack_adj);
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, 1 + qn_encode_uint_len(val));
    c[0] = b;
    qn_encode_uint(c + 1, val);
}

static void emit_write_bytecode_byte_qstr(emit_t *emit, qn_int_t stack_adj, uint8_t b, qstr qst) {
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    emit_write_bytecode_byte_uint(emit, stack_adj, b, qn_emit_common_use_qstr(emit->emit_common, qst));
}

// MAKE_FUNCTION and MAKE_CLOSURE: the child index operand, and the extra byte if extra >= 0.
static void emit_write_bytecode_byte_child(emit_t *emit, qn_int_t stack_adj, uint8_t b, scope_t *child, int extra) {
    qn_emit_common_t *ec = emit->emit_common;
    size_t idx = ec->ct_cur_child++;
    if (emit->pass == QN_PASS_EMIT) {
        ec->children[idx] = child->raw_code;
    }
    qn_emit_bc_adjust_stack_size(emit, stack_adj);
    size_t n_extra = extra >= 0 ? 1 : 0;
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, 1 + qn_encode_uint_len(idx) + n_extra);
    c[0] = b;
    c = qn_encode_uint(c + 1, idx);
    if (n_extra) {
        *c = (uint8_t)extra;
    }
}

static bool jump_fits_short(bool is_signed, qn_int_t off) {
    return is_signed ? (off >= -QN_BC_JUMP_SIGNED_BIAS_1 && off < QN_BC_JUMP_SIGNED_BIAS_1) : (off >= 0 && off <= 0x7f);
}

// A jump to label; extra >= 0 is UNWIND_JUMP's byte. The offset counts from the end of the whole
// instruction.
static void emit_write_bytecode_jump(emit_t *emit, qn_int_t stack_adj, uint8_t op, qn_uint_t label, int extra) {
    qn_emit_bc_adjust_stack_size(emit, stack_adj);
    if (emit->suppress || emit->pass == QN_PASS_SCOPE) {
        return;
    }
    label &= ~(qn_uint_t)QN_EMIT_BREAK_FROM_FOR;
    qn_assert(label < emit->max_num_labels);
    size_t n_extra = extra >= 0 ? 1 : 0;
    bool is_signed = QN_BC_JUMP_IS_SIGNED(op);
    bool is_long = true;
    qn_int_t off = 0;
    if (emit->pass == QN_PASS_STACK_SIZE) {
        ++emit->n_jumps;
    } else {
        size_t idx = emit->jump_index++;
        qn_assert(idx < emit->n_jumps);
        uint8_t bit = (uint8_t)(1 << (idx & 7));
        is_long = emit->jump_long[idx >> 3] & bit;
        size_t target = emit->label_offsets[label];
        // A label not yet assigned in this pass (forward) still has its offset of the previous pass.
        bool is_forward = target > emit->bytecode_offset;
        off = (qn_int_t)target - (qn_int_t)(emit->bytecode_offset + 2 + n_extra);
        if (is_long) {
            // From the end of the long form. A forward label also comes one byte closer when
            // this jump shrinks; a backward one does not.
            off -= 1;
            qn_int_t short_off = is_forward ? off : off + 1;
            if (jump_fits_short(is_signed, short_off)) {
                is_long = false;
                off = short_off;
                emit->jump_long[idx >> 3] &= ~bit;
            }
        }
    }
    uint8_t *c = emit_get_cur_to_write_bytecode(emit, (is_long ? 3 : 2) + n_extra);
    c[0] = op;
    if (is_long) {
        if (is_signed) {
            off += QN_BC_JUMP_SIGNED_BIAS_2;
        }
        if (off < 0 || off > QN_BC_JUMP_MAX_2) {
            emit->overflow = true;
        }
        c[1] = (uint8_t)(0x80 | (off & 0x7f));
        c[2] = (uint8_t)((off >> 7) & 0xff);
        c += 3;
    } else {
        // A short jump's true distance fits; an estimate from a label that has since moved
        // back may not, and the pass is then repeated anyway.
        if (!jump_fits_short(is_signed, off)) {
            off = 0;
        }
        c[1] = (uint8_t)(is_signed ? off + QN_BC_JUMP_SIGNED_BIAS_1 : off);
        c += 2;
    }
    if (n_extra) {
        *c = (uint8_t)extra;
    }
}

// ---- Passes ------------------------------------------------------------------------------------

// The slot's parameter name, or "*" for a free variable passed in that slot.
static qstr emit_arg_name(const scope_t *scope, size_t slot) {
    for (size_t j = 0; j < scope->id_info_len; ++j) {
        const id_info_t *id = &scope->id_info[j];
        if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == slot) {
            return id->qst;
        }
    }
    return QN_QSTR__STAR_;
}

void qn_emit_bc_start_pass(emit_t *emit, pass_kind_t pass, scope_t *scope) {
    emit->pass = (uint8_t)pass;
    emit->scope = scope;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->label_moved = false;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->code_info_offset = 0;
    emit->bytecode_offset = 0;
    emit->jump_index = 0;
    if (pass == QN_PASS_SCOPE) {
        return;
    }

    if (pass == QN_PASS_STACK_SIZE) {
        emit->n_jumps = 0;
    } else if (pass == QN_PASS_CODE_SIZE) {
        // Every jump had the long form in the stack-size pass.
        size_t n_bytes = (emit->n_jumps + 7) / 8;
        if (n_bytes > emit->jump_long_alloc) {
            m_free(emit->jump_long);
            emit->jump_long = (uint8_t *)m_malloc_without_collect(n_bytes);
            emit->jump_long_alloc = n_bytes;
        }
        if (n_bytes > 0) {
            memset(emit->jump_long, 0xff, n_bytes);
        }
    }

    qn_bc_prelude_sig_t sig;
    sig.n_state = scope->num_locals + scope->stack_size;
    if (sig.n_state == 0) {
        sig.n_state = 1;
    }
    sig.n_exc_stack = scope->exc_stack_size;
    sig.scope_flags = scope->scope_flags & QN_SCOPE_FLAG_ALL_SIG;
    sig.n_pos_args = scope->num_pos_args;
    sig.n_kwonly_args = scope->num_kwonly_args;
    sig.n_def_pos_args = scope->num_def_pos_args;
    uint8_t buf[QN_BC_PRELUDE_SIG_MAX_BYTES];
    emit_write_code_info_bytes(emit, buf, qn_bc_prelude_sig_encode(buf, &sig));

    if (pass >= QN_PASS_CODE_SIZE) {
        emit->header_n_info = emit->n_info;
        emit->header_n_cell = emit->n_cell;
        emit_write_code_info_bytes(emit, buf, qn_bc_prelude_size_encode(buf, emit->n_info, emit->n_cell));
    }

    emit->code_info_start = emit->code_info_offset;
    emit_write_code_info_qstr(emit, scope->simple_name);
    for (size_t i = 0, n = scope->num_pos_args + scope->num_kwonly_args; i < n; ++i) {
        emit_write_code_info_qstr(emit, emit_arg_name(scope, i));
    }
}

bool qn_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == QN_PASS_SCOPE) {
        return true;
    }
    qn_assert(emit->stack_size == 0);

    emit->n_info = emit->code_info_offset - emit->code_info_start;
    size_t cells_start = emit->code_info_offset;
    const scope_t *scope = emit->scope;
    for (size_t i = 0; i < scope->id_info_len; ++i) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            if (id->local_num > 0xff) {
                // The cell list holds slot numbers as bytes.
                qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
            }
            emit_write_code_info_byte(emit, (uint8_t)id->local_num);
        }
    }
    emit->n_cell = emit->code_info_offset - cells_start;

    if (emit->pass == QN_PASS_STACK_SIZE) {
        return true;
    }
    if (emit->pass == QN_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->code_info_size + emit->bytecode_size);
        return true;
    }

    if (emit->label_moved || emit->code_info_offset != emit->code_info_size ||
        emit->bytecode_offset != emit->bytecode_size || emit->n_info != emit->header_n_info ||
        emit->n_cell != emit->header_n_cell) {
        // Jump forms shrank: run the emit pass again into the same block.
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        return false;
    }
    if (emit->overflow) {
        qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
    }
    size_t len = emit->code_info_size + emit->bytecode_size;
    // Give back what the shrinking jumps left unused; shrinking never moves the block.
    m_realloc_maybe(emit->code_base, len, false);
    qn_emit_glue_assign_bytecode(scope->raw_code, emit->code_base, len, emit->emit_common->children,
        scope->scope_flags);
    emit->code_base = NULL;
    return true;
}

// ---- Bookkeeping ---------------------------------------------------------------------------------

void qn_emit_bc_adjust_stack_size(emit_t *emit, qn_int_t delta) {
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    qn_assert(delta >= 0 || emit->stack_size >= (size_t)-delta);
    emit->stack_size += delta;
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void qn_emit_bc_set_source_line(emit_t *emit, size_t source_line) {
    if (emit->pass == QN_PASS_SCOPE || QN_STATE_VM(qn_optimise_value) >= 3) {
        return;
    }
    if (source_line > emit->last_source_line) {
        emit_write_code_info_bytes_lines(emit, emit->bytecode_offset - emit->last_source_line_offset,
            source_line - emit->last_source_line);
        emit->last_source_line_offset = emit->bytecode_offset;
        emit->last_source_line = source_line;
    }
}

void qn_emit_bc_label_assign(emit_t *emit, qn_uint_t l) {
    emit->suppress = false;
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    l &= ~(qn_uint_t)QN_EMIT_BREAK_FROM_FOR;
    qn_assert(l < emit->max_num_labels);
    if (emit->pass >= QN_PASS_CODE_SIZE) {
        qn_assert(emit->bytecode_offset <= emit->label_offsets[l]);
        if (emit->bytecode_offset != emit->label_offsets[l]) {
            emit->label_moved = true;
        }
    }
    emit->label_offsets[l] = emit->bytecode_offset;
}

// ---- Operations ------------------------------------------------------------------------------------

void qn_emit_bc_import(emit_t *emit, qstr qst, int kind) {
    if (kind == QN_EMIT_IMPORT_NAME) {
        emit_write_bytecode_byte_qstr(emit, -1, QN_BC_IMPORT_NAME, qst);
    } else if (kind == QN_EMIT_IMPORT_FROM) {
        emit_write_bytecode_byte_qstr(emit, 1, QN_BC_IMPORT_FROM, qst);
    } else {
        emit_write_bytecode_byte(emit, -1, QN_BC_IMPORT_STAR);
    }
}

void qn_emit_bc_load_const_tok(emit_t *emit, qn_token_kind_t tok) {
    static_assert(QN_TOKEN_KW_FALSE + 66 == QN_BC_LOAD_CONST_FALSE && QN_TOKEN_KW_NONE + 66 == QN_BC_LOAD_CONST_NONE &&
            QN_TOKEN_KW_TRUE + 66 == QN_BC_LOAD_CONST_TRUE,
        "constant tokens map onto their opcodes");
    if (tok == QN_TOKEN_ELLIPSIS) {
        qn_emit_bc_load_const_obj(emit, qn_const_ellipsis);
    } else {
        qn_assert(tok == QN_TOKEN_KW_FALSE || tok == QN_TOKEN_KW_NONE || tok == QN_TOKEN_KW_TRUE);
        emit_write_bytecode_byte(emit, 1, (uint8_t)(tok + 66));
    }
}

void qn_emit_bc_load_const_small_int(emit_t *emit, qn_int_t v) {
    qn_assert(QN_SMALL_INT_FITS(v));
    if (-QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS <= v &&
        v < QN_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_write_bytecode_byte(emit, 1,
            (uint8_t)(QN_BC_LOAD_CONST_SMALL_INT_MULTI + QN_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS + v));
    } else {
        qn_emit_bc_adjust_stack_size(emit, 1);
        uint8_t *c = emit_get_cur_to_write_bytecode(emit, 1 + qn_encode_int_len(v));
        c[0] = QN_BC_LOAD_CONST_SMALL_INT;
        qn_encode_int(c + 1, v);
    }
}

void qn_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_write_bytecode_byte_qstr(emit, 1, QN_BC_LOAD_CONST_STRING, qst);
}

void qn_emit_bc_load_const_obj(emit_t *emit, qn_obj_t obj) {
    if (emit->pass == QN_PASS_SCOPE) {
        return;
    }
    emit_write_bytecode_byte_uint(emit, 1, QN_BC_LOAD_CONST_OBJ, qn_emit_common_use_const_obj(emit->emit_common, obj));
}

void qn_emit_bc_load_null(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, QN_BC_LOAD_NULL);
}

void qn_emit_bc_load_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind) {
    (void)qst;
    if (kind == QN_EMIT_IDOP_LOCAL_DEREF) {
        emit_write_bytecode_byte_uint(emit, 1, QN_BC_LOAD_DEREF, local_num);
    } else if (local_num < QN_BC_LOAD_FAST_MULTI_NUM) {
        emit_write_bytecode_byte(emit, 1, (uint8_t)(QN_BC_LOAD_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, 1, QN_BC_LOAD_FAST_N, local_num);
    }
}

void qn_emit_bc_store_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind) {
    (void)qst;
    if (kind == QN_EMIT_IDOP_LOCAL_DEREF) {
        emit_write_bytecode_byte_uint(emit, -1, QN_BC_STORE_DEREF, local_num);
    } else if (local_num < QN_BC_STORE_FAST_MULTI_NUM) {
        emit_write_bytecode_byte(emit, -1, (uint8_t)(QN_BC_STORE_FAST_MULTI + local_num));
    } else {
        emit_write_bytecode_byte_uint(emit, -1, QN_BC_STORE_FAST_N, local_num);
    }
}

void qn_emit_bc_delete_local(emit_t *emit, qstr qst, qn_uint_t local_num, int kind) {
    (void)qst;
    emit_write_bytecode_byte_uint(emit, 0, kind == QN_EMIT_IDOP_LOCAL_DEREF ? QN_BC_DELETE_DEREF : QN_BC_DELETE_FAST,
        local_num);
}

void qn_emit_bc_load_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 1, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_LOAD_NAME : QN_BC_LOAD_GLOBAL, qst);
}

void qn_emit_bc_store_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, -1, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_STORE_NAME : QN_BC_STORE_GLOBAL,
        qst);
}

void qn_emit_bc_delete_global(emit_t *emit, qstr qst, int kind) {
    emit_write_bytecode_byte_qstr(emit, 0, kind == QN_EMIT_IDOP_GLOBAL_NAME ? QN_BC_DELETE_NAME : QN_BC_DELETE_GLOBAL,
        qst);
}

void qn_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    emit_write_bytecode_byte_qstr(emit, is_super ? -1 : 1, is_super ? QN_BC_LOAD_SUPER_METHOD : QN_BC_LOAD_METHOD, qst);
}

void qn_emit_bc_load_build_class(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, QN_BC_LOAD_BUILD_CLASS);
}

void qn_emit_bc_attr(emit_t *emit, qstr qst, int kind) {
    if (kind == QN_EMIT_ATTR_LOAD) {
        emit_write_bytecode_byte_qstr(emit, 0, QN_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == QN_EMIT_ATTR_DELETE) {
        // Deleting stores the null marker.
        qn_emit_bc_load_null(emit);
        qn_emit_bc_rot_two(emit);
    }
    emit_write_bytecode_byte_qstr(emit, -2, QN_BC_STORE_ATTR, qst);
}

void qn_emit_bc_subscr(emit_t *emit, int kind) {
    if (kind == QN_EMIT_SUBSCR_LOAD) {
        emit_write_bytecode_byte(emit, -1, QN_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == QN_EMIT_SUBSCR_DELETE) {
        qn_emit_bc_load_null(emit);
        qn_emit_bc_rot_three(emit);
    }
    emit_write_bytecode_byte(emit, -3, QN_BC_STORE_SUBSCR);
}

void qn_emit_bc_dup_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, 1, QN_BC_DUP_TOP);
}

void qn_emit_bc_dup_top_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 2, QN_BC_DUP_TOP_TWO);
}

void qn_emit_bc_pop_top(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, QN_BC_POP_TOP);
}

void qn_emit_bc_rot_two(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, QN_BC_ROT_TWO);
}

void qn_emit_bc_rot_three(emit_t *emit) {
    emit_write_bytecode_byte(emit, 0, QN_BC_ROT_THREE);
}

void qn_emit_bc_jump(emit_t *emit, qn_uint_t label) {
    emit_write_bytecode_jump(emit, 0, QN_BC_JUMP, label, -1);
    emit->suppress = true;
}

void qn_emit_bc_pop_jump_if(emit_t *emit, bool cond, qn_uint_t label) {
    emit_write_bytecode_jump(emit, -1, cond ? QN_BC_POP_JUMP_IF_TRUE : QN_BC_POP_JUMP_IF_FALSE, label, -1);
}

void qn_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, qn_uint_t label) {
    emit_write_bytecode_jump(emit, -1, cond ? QN_BC_JUMP_IF_TRUE_OR_POP : QN_BC_JUMP_IF_FALSE_OR_POP, label, -1);
}

void qn_emit_bc_unwind_jump(emit_t *emit, qn_uint_t label, qn_uint_t except_depth) {
    bool drop_iter = label & QN_EMIT_BREAK_FROM_FOR;
    if (except_depth == 0) {
        if (drop_iter) {
            // The four iterator slots, not counted: the code after the jump still has them.
            for (int i = 0; i < 4; ++i) {
                *emit_get_cur_to_write_bytecode(emit, 1) = QN_BC_POP_TOP;
            }
        }
        emit_write_bytecode_jump(emit, 0, QN_BC_JUMP, label, -1);
    } else {
        if (except_depth >= QN_BC_UNWIND_JUMP_DROP_ITER) {
            // The block count must fit beside the drop-iterator bit.
            qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
        }
        emit_write_bytecode_jump(emit, 0, QN_BC_UNWIND_JUMP, label,
            (int)(except_depth | (drop_iter ? QN_BC_UNWIND_JUMP_DROP_ITER : 0)));
    }
    emit->suppress = true;
}

void qn_emit_bc_setup_block(emit_t *emit, qn_uint_t label, int kind) {
    static const uint8_t ops[] = {QN_BC_SETUP_WITH, QN_BC_SETUP_EXCEPT, QN_BC_SETUP_FINALLY};
    qn_assert(kind >= QN_EMIT_SETUP_BLOCK_WITH && kind <= QN_EMIT_SETUP_BLOCK_FINALLY);
    // A with block holds the exit method and the manager below the entered value.
    emit_write_bytecode_jump(emit, kind == QN_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, -1);
}

void qn_emit_bc_with_cleanup(emit_t *emit, qn_uint_t label) {
    emit_write_bytecode_byte(emit, 1, QN_BC_LOAD_CONST_NONE);
    qn_emit_bc_label_assign(emit, label);
    // Room for the exit call's arguments, then the marker replaces exit, manager and None.
    emit_write_bytecode_byte(emit, 2, QN_BC_WITH_CLEANUP);
    qn_emit_bc_adjust_stack_size(emit, -4);
}

void qn_emit_bc_end_finally(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, QN_BC_END_FINALLY);
}

void qn_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    if (use_stack) {
        emit_write_bytecode_byte(emit, QN_OBJ_ITER_BUF_NSLOTS - 1, QN_BC_GET_ITER_STACK);
    } else {
        emit_write_bytecode_byte(emit, 0, QN_BC_GET_ITER);
    }
}

void qn_emit_bc_for_iter(emit_t *emit, qn_uint_t label) {
    emit_write_bytecode_jump(emit, 1, QN_BC_FOR_ITER, label, -1);
}

void qn_emit_bc_for_iter_end(emit_t *emit) {
    qn_emit_bc_adjust_stack_size(emit, -QN_OBJ_ITER_BUF_NSLOTS);
}

void qn_emit_bc_pop_except_jump(emit_t *emit, qn_uint_t label) {
    emit_write_bytecode_jump(emit, 0, QN_BC_POP_EXCEPT_JUMP, label, -1);
    emit->suppress = true;
}

void qn_emit_bc_start_except_handler(emit_t *emit) {
    qn_emit_bc_adjust_stack_size(emit, 4);
}

void qn_emit_bc_end_except_handler(emit_t *emit) {
    qn_emit_bc_adjust_stack_size(emit, -3);
}

void qn_emit_bc_unary_op(emit_t *emit, qn_unary_op_t op) {
    qn_assert(op < QN_BC_UNARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, 0, (uint8_t)(QN_BC_UNARY_OP_MULTI + op));
}

void qn_emit_bc_binary_op(emit_t *emit, qn_binary_op_t op) {
    bool invert = false;
    if (op == QN_BINARY_OP_NOT_IN) {
        invert = true;
        op = QN_BINARY_OP_IN;
    } else if (op == QN_BINARY_OP_IS_NOT) {
        invert = true;
        op = QN_BINARY_OP_IS;
    }
    qn_assert(op < QN_BC_BINARY_OP_MULTI_NUM);
    emit_write_bytecode_byte(emit, -1, (uint8_t)(QN_BC_BINARY_OP_MULTI + op));
    if (invert) {
        qn_emit_bc_unary_op(emit, QN_UNARY_OP_NOT);
    }
}

void qn_emit_bc_build(emit_t *emit, qn_uint_t n_args, int kind) {
    static const uint8_t ops[] = {QN_BC_BUILD_TUPLE, QN_BC_BUILD_LIST, QN_BC_BUILD_MAP, QN_BC_BUILD_SET,
        QN_BC_BUILD_SLICE};
    qn_assert(kind >= QN_EMIT_BUILD_TUPLE && kind <= QN_EMIT_BUILD_SLICE);
    // A map is built empty with n_args as a size hint; the others consume their items.
    qn_int_t stack_adj = kind == QN_EMIT_BUILD_MAP ? 1 : 1 - (qn_int_t)n_args;
    emit_write_bytecode_byte_uint(emit, stack_adj, ops[kind], n_args);
}

void qn_emit_bc_store_map(emit_t *emit) {
    emit_write_bytecode_byte(emit, -2, QN_BC_STORE_MAP);
}

void qn_emit_bc_store_comp(emit_t *emit, scope_kind_t kind, qn_uint_t collection_stack_index) {
    qn_assert(kind == SCOPE_LIST_COMP || kind == SCOPE_DICT_COMP || kind == SCOPE_SET_COMP);
    static_assert(SCOPE_DICT_COMP - SCOPE_LIST_COMP == QN_BC_STORE_COMP_DICT &&
            SCOPE_SET_COMP - SCOPE_LIST_COMP == QN_BC_STORE_COMP_SET,
        "comprehension scope kinds map onto STORE_COMP kinds");
    qn_uint_t comp_kind = kind - SCOPE_LIST_COMP;
    qn_int_t stack_adj = -1;
    if (comp_kind == QN_BC_STORE_COMP_DICT) {
        // The value lies below the key.
        ++collection_stack_index;
        stack_adj = -2;
    }
    emit_write_bytecode_byte_uint(emit, stack_adj, QN_BC_STORE_COMP, collection_stack_index << 2 | comp_kind);
}

void qn_emit_bc_unpack_sequence(emit_t *emit, qn_uint_t n_args) {
    emit_write_bytecode_byte_uint(emit, (qn_int_t)n_args - 1, QN_BC_UNPACK_SEQUENCE, n_args);
}

void qn_emit_bc_unpack_ex(emit_t *emit, qn_uint_t n_left, qn_uint_t n_right) {
    if (n_left > 0xff) {
        // The left count has eight bits of the operand.
        qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
    }
    emit_write_bytecode_byte_uint(emit, (qn_int_t)(n_left + n_right), QN_BC_UNPACK_EX, n_left | n_right << 8);
}

void qn_emit_bc_make_function(emit_t *emit, scope_t *scope, qn_uint_t n_pos_defaults, qn_uint_t n_kw_defaults) {
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1, QN_BC_MAKE_FUNCTION, scope, -1);
    } else {
        emit_write_bytecode_byte_child(emit, -1, QN_BC_MAKE_FUNCTION_DEFARGS, scope, -1);
    }
}

void qn_emit_bc_make_closure(emit_t *emit, scope_t *scope, qn_uint_t n_closed_over, qn_uint_t n_pos_defaults,
    qn_uint_t n_kw_defaults) {
    if (n_closed_over > 0xff) {
        // The cell count is one byte.
        qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
    }
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_write_bytecode_byte_child(emit, 1 - (qn_int_t)n_closed_over, QN_BC_MAKE_CLOSURE, scope, (int)n_closed_over);
    } else {
        emit_write_bytecode_byte_child(emit, -1 - (qn_int_t)n_closed_over, QN_BC_MAKE_CLOSURE_DEFARGS, scope,
            (int)n_closed_over);
    }
}

// stack_adj counts the words below the arguments that the call consumes besides the function.
static void emit_bc_call_function_method(emit_t *emit, qn_int_t stack_adj, uint8_t op, qn_uint_t n_positional,
    qn_uint_t n_keyword, qn_uint_t star_flags) {
    if (n_positional > 0xff) {
        // The positional count has eight bits of the operand.
        qn_raise_RuntimeError(QN_ERROR_TEXT("bytecode overflow"));
    }
    if (star_flags) {
        // The star-position mask lies on top; the VAR_KW opcodes follow the plain ones.
        stack_adj -= 1;
        op += 1;
    }
    emit_write_bytecode_byte_uint(emit, stack_adj - (qn_int_t)(n_positional + 2 * n_keyword), op,
        n_positional | n_keyword << 8);
}

void qn_emit_bc_call_function(emit_t *emit, qn_uint_t n_positional, qn_uint_t n_keyword, qn_uint_t star_flags) {
    emit_bc_call_function_method(emit, 0, QN_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void qn_emit_bc_call_method(emit_t *emit, qn_uint_t n_positional, qn_uint_t n_keyword, qn_uint_t star_flags) {
    emit_bc_call_function_method(emit, -1, QN_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void qn_emit_bc_return_value(emit_t *emit) {
    emit_write_bytecode_byte(emit, -1, QN_BC_RETURN_VALUE);
    emit->suppress = true;
}

void qn_emit_bc_raise_varargs(emit_t *emit, qn_uint_t n_args) {
    static const uint8_t ops[] = {QN_BC_RAISE_LAST, QN_BC_RAISE_OBJ, QN_BC_RAISE_FROM};
    qn_assert(n_args <= 2);
    emit_write_bytecode_byte(emit, -(qn_int_t)n_args, ops[n_args]);
    emit->suppress = true;
}

void qn_emit_bc_yield(emit_t *emit, int kind) {
    emit->scope->scope_flags |= QN_SCOPE_FLAG_GENERATOR;
    if (kind == QN_EMIT_YIELD_VALUE) {
        emit_write_bytecode_byte(emit, 0, QN_BC_YIELD_VALUE);
    } else {
        emit_write_bytecode_byte(emit, -1, QN_BC_YIELD_FROM);
    }
}

void qn_emit_bc_async_with_setup_finally(emit_t *emit, qn_uint_t label_aexit_no_exc,
    qn_uint_t label_finally_block, qn_uint_t label_with_unwind) {
    // Normal exit: None below the manager, then straight to the exit call.
    emit_write_bytecode_byte(emit, 1, QN_BC_LOAD_CONST_NONE);
    qn_emit_bc_rot_two(emit);
    qn_emit_bc_jump(emit, label_aexit_no_exc);
    // Finally entered: an exception goes to the exit call with it, anything else unwinds.
    qn_emit_bc_label_assign(emit, label_finally_block);
    qn_emit_bc_dup_top(emit);
    qn_emit_bc_load_global(emit, QN_QSTR_BaseException, QN_EMIT_IDOP_GLOBAL_GLOBAL);
    qn_emit_bc_binary_op(emit, QN_BINARY_OP_EXCEPTION_MATCH);
    qn_emit_bc_pop_jump_if(emit, false, label_with_unwind);
}
