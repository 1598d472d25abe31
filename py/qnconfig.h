// Build switches and machine types of the interpreter core.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef int32_t qn_int_t;
typedef uint32_t qn_uint_t;
typedef float qn_float_t;
typedef long long qn_longint_t;

static_assert(sizeof(void *) == 4, "the interpreter is built for 32-bit pointers");

// Heap and pools.
#define QUILLON_BYTES_PER_GC_BLOCK (4 * sizeof(qn_uint_t))
#define QUILLON_ALLOC_GC_STACK_SIZE (64)
#define QUILLON_ALLOC_QSTR_ENTRIES_INIT (10)
#define QUILLON_ALLOC_QSTR_CHUNK_INIT (128)
#define QUILLON_QSTR_BYTES_IN_HASH (1)
#define QUILLON_QSTR_BYTES_IN_LEN (1)
#define QUILLON_PYSTACK_ALIGN (8)

// Collect before every allocation (a build switch for testing the collector).
#ifndef QUILLON_GC_STRESS
#define QUILLON_GC_STRESS (0)
#endif

#define QN_LIKELY(x) __builtin_expect((x), 1)
#define QN_UNLIKELY(x) __builtin_expect((x), 0)
#define QN_NORETURN __attribute__((noreturn))
#define QN_ALWAYSINLINE __attribute__((always_inline))
#define QN_NOINLINE __attribute__((noinline))
#define QN_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
