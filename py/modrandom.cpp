// The random module: a xoshiro128** generator, seeded through splitmix32.
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/qnhal.h"
#include "py/runtime.h"

// All zero until the first seed: the generator then seeds itself from the clocks.
static uint32_t random_state[4];

// k must be from 1 to 31: with 0 the right shift would be by 32, which C++ leaves undefined.
static inline uint32_t rotl(uint32_t x, int k) {
    return (x << k) | (x >> (32 - k));
}

static void random_seed_word(uint32_t seed) {
    for (size_t i = 0; i < QN_ARRAY_SIZE(random_state); i++) {
        // The four counter values differ, and every mixing step is reversible, so the four state
        // words differ too. They can therefore never all be zero, whatever the seed, and an
        // explicit seed(0) is not mistaken for an unseeded state.
        uint32_t z = (seed += 0x9e3779b9u);
        z = (z ^ (z >> 16)) * 0x85ebca6bu;
        z = (z ^ (z >> 13)) * 0xc2b2ae35u;
        random_state[i] = z ^ (z >> 16);
    }
}

static void random_seed_from_clocks(void) {
    uint64_t ns = qn_hal_monotonic_ns();
    // Folds both halves of the nanosecond counter and the clock time into the 32-bit seed.
    random_seed_word((uint32_t)ns ^ (uint32_t)(ns >> 32) ^ (uint32_t)qn_hal_time_s());
}

static uint32_t random_next(void) {
    uint32_t *s = random_state;
    // An all-zero state would only ever produce zeros. Once seeded, the state never returns to it,
    // because the update below is reversible.
    if (QN_UNLIKELY((s[0] | s[1] | s[2] | s[3]) == 0)) {
        random_seed_from_clocks();
    }
    // The output and t both use s[1] from before the update, so they must be computed ahead of the
    // XOR steps, whose order matters as well.
    uint32_t result = rotl(s[1] * 5, 7) * 9;
    uint32_t t = s[1] << 9;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 11);
    return result;
}

// Uniform in [0, n), n >= 1: the fewest bits that can hold n - 1, redrawn while too large.
static uint32_t random_below(uint32_t n) {
    // Handled apart because __builtin_clz(0) is undefined.
    if (n == 1) {
        return 0;
    }
    // For n = 6, n - 1 = 5 has 29 leading zeros, so 3 bits are drawn and 6 and 7 are rejected.
    // More than half of the draws are accepted, so fewer than two are needed on average; taking a
    // remainder instead would favour small values.
    int shift = __builtin_clz(n - 1);
    uint32_t r;
    do {
        r = random_next() >> shift;
    } while (r >= n);
    return r;
}

// seed(a=None): None seeds from the clocks; ints by their value, other objects by their hash.
static qn_obj_t random_seed(size_t n_args, const qn_obj_t *args) {
    if (n_args == 0 || args[0] == qn_const_none) {
        random_seed_from_clocks();
    } else if (qn_obj_is_int(args[0])) {
        // The generator takes a 32-bit seed, so different large ints can start the same sequence.
        random_seed_word((uint32_t)qn_obj_get_int_truncated(args[0]));
    } else {
        random_seed_word((uint32_t)qn_obj_get_int_truncated(qn_unary_op(QN_UNARY_OP_HASH, args[0])));
    }
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_seed_obj, 0, 1, random_seed);

static qn_obj_t random_getrandbits(qn_obj_t k_in) {
    qn_int_t k = qn_obj_get_int(k_in);
    if (k < 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("number of bits must be non-negative"));
    }
    if (k == 0) {
        return QN_OBJ_NEW_SMALL_INT(0);
    }
    // Keeps the top k bits of one draw. k = 0 has returned already, as it would shift by 32.
    if (k <= 32) {
        return qn_obj_new_int_from_uint(random_next() >> (32 - k));
    }
    // Little-endian bytes, the excess bits of the last one cleared.
    size_t n_bytes = ((size_t)k + 7) / 8;
    uint8_t *bytes = m_new(uint8_t, n_bytes);
    for (size_t i = 0; i < n_bytes; i += 4) {
        uint32_t word = random_next();
        for (size_t j = i; j < i + 4 && j < n_bytes; j++) {
            bytes[j] = (uint8_t)word;
            word >>= 8;
        }
    }
    // For k = 35 there are 5 bytes and 5 excess bits, so the mask is 0xff >> 5 = 7 and 3 bits
    // stay. When k is a multiple of 8 the mask keeps the whole byte.
    bytes[n_bytes - 1] &= (uint8_t)(0xff >> (n_bytes * 8 - (size_t)k));
    qn_obj_int_t *o = qn_obj_malloc(qn_obj_int_t, &qn_type_int);
    mpz_init_zero(&o->mpz);
    mpz_set_from_bytes(&o->mpz, false, n_bytes, bytes);
    m_del(uint8_t, bytes, n_bytes);
    qn_int_t value;
    // The leading random bits may be zero, so even a long draw can fit a small int and is then
    // returned as one.
    if (mpz_as_int_checked(&o->mpz, &value) && QN_SMALL_INT_FITS(value)) {
        return QN_OBJ_NEW_SMALL_INT(value);
    }
    return QN_OBJ_FROM_PTR(o);
}
static QN_DEFINE_CONST_FUN_OBJ_1(random_getrandbits_obj, random_getrandbits);

QN_NORETURN static void raise_empty_range(void) {
    qn_raise_ValueError(QN_ERROR_TEXT("empty range for randrange()"));
}

// A random member of range(start, stop, step). Machine-word arguments (magnitudes below 2^31)
// keep every difference within 64 bits and every count below 2^32.
static qn_obj_t random_in_range(int64_t start, int64_t stop, int64_t step) {
    if (step == 0) {
        qn_raise_ValueError(QN_ERROR_TEXT("zero step for randrange()"));
    }
    // The count is the distance divided by the step, rounded up. From 0 to 10 by 3 it is 12 / 3 =
    // 4 (0, 3, 6, 9); from 10 to 0 by -3 it is -12 / -3 = 4 (10, 7, 4, 1).
    int64_t n = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    if (n <= 0) {
        raise_empty_range();
    }
    // The result lies between start and stop, so it is a machine word.
    return qn_obj_new_int((qn_int_t)(start + step * (int64_t)random_below((uint32_t)n)));
}

// randrange(stop) or randrange(start, stop[, step])
static qn_obj_t random_randrange(size_t n_args, const qn_obj_t *args) {
    if (n_args == 1) {
        return random_in_range(0, qn_obj_get_int(args[0]), 1);
    }
    return random_in_range(qn_obj_get_int(args[0]), qn_obj_get_int(args[1]),
        n_args == 3 ? qn_obj_get_int(args[2]) : 1);
}
static QN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(random_randrange_obj, 1, 3, random_randrange);

static qn_obj_t random_randint(qn_obj_t a_in, qn_obj_t b_in) {
    // b is included, hence the + 1, done in 64 bits so that the largest word does not overflow.
    // randint(5, 4) becomes an empty range and raises.
    return random_in_range(qn_obj_get_int(a_in), (int64_t)qn_obj_get_int(b_in) + 1, 1);
}
static QN_DEFINE_CONST_FUN_OBJ_2(random_randint_obj, random_randint);

static qn_obj_t random_choice(qn_obj_t seq) {
    qn_int_t len = qn_obj_get_int(qn_obj_len(seq));
    // Must be caught here: random_below(0) would redraw for ever.
    if (len == 0) {
        qn_raise_IndexError(QN_ERROR_TEXT("Cannot choose from an empty sequence"));
    }
    return qn_obj_subscr(seq, QN_OBJ_NEW_SMALL_INT(random_below((uint32_t)len)), QN_OBJ_SENTINEL);
}
static QN_DEFINE_CONST_FUN_OBJ_1(random_choice_obj, random_choice);

// In [0, 1): 24 random bits, every one of them exact in a float.
static qn_float_t random_float(void) {
    return (qn_float_t)(random_next() >> 8) * (1.0f / 16777216.0f);
}

static qn_obj_t random_random(void) {
    return qn_obj_new_float(random_float());
}
static QN_DEFINE_CONST_FUN_OBJ_0(random_random_obj, random_random);

static qn_obj_t random_uniform(qn_obj_t a_in, qn_obj_t b_in) {
    qn_float_t a = qn_obj_get_float(a_in);
    qn_float_t b = qn_obj_get_float(b_in);
    // a may be greater than b. Rounding can make the result equal b: between 1 and 2, the largest
    // random_float value gives 2.
    return qn_obj_new_float(a + (b - a) * random_float());
}
static QN_DEFINE_CONST_FUN_OBJ_2(random_uniform_obj, random_uniform);

static const qn_rom_map_elem_t random_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_random)},
    {QN_ROM_QSTR(QN_QSTR_getrandbits), QN_ROM_PTR(&random_getrandbits_obj)},
    {QN_ROM_QSTR(QN_QSTR_seed), QN_ROM_PTR(&random_seed_obj)},
    {QN_ROM_QSTR(QN_QSTR_randrange), QN_ROM_PTR(&random_randrange_obj)},
    {QN_ROM_QSTR(QN_QSTR_randint), QN_ROM_PTR(&random_randint_obj)},
    {QN_ROM_QSTR(QN_QSTR_choice), QN_ROM_PTR(&random_choice_obj)},
    {QN_ROM_QSTR(QN_QSTR_random), QN_ROM_PTR(&random_random_obj)},
    {QN_ROM_QSTR(QN_QSTR_uniform), QN_ROM_PTR(&random_uniform_obj)},
};
static QN_DEFINE_CONST_DICT(random_module_globals, random_module_globals_table);

const qn_obj_module_t qn_module_random = {{&qn_type_module}, (qn_obj_dict_t *)&random_module_globals};
