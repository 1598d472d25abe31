// Machine-stack roots on 32-bit x86: the callee-saved registers and every stack word.
#include "py/gc.h"

#include <string.h>
#include <valgrind/memcheck.h>

#include "py/misc.h"
#include "py/state.h"

#define SCAN_CHUNK_WORDS (64)

// Under memcheck the scan goes through a copy declared defined: it reads uninitialised words on
// purpose, and the marks taken from them must not count as uninitialised data later on.
__attribute__((noinline, no_sanitize_address)) static void collect_root_defined(void **words, size_t n) {
    void *chunk[SCAN_CHUNK_WORDS];
    while (n > 0) {
        size_t k = n < SCAN_CHUNK_WORDS ? n : SCAN_CHUNK_WORDS;
        memcpy(chunk, words, k * sizeof(void *));
        VALGRIND_MAKE_MEM_DEFINED(chunk, k * sizeof(void *));
        gc_collect_root(chunk, k);
        words += k;
        n -= k;
    }
}

// Reads raw stack words, including the sanitizer's red zones, hence no address checks.
__attribute__((noinline, no_sanitize_address)) void gc_collect_machine_stack(void) {
    // Live pointers may sit only in registers; storing them here puts them inside the scan.
    void *regs[4];
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
    char *sp;
    __asm__ volatile("movl %%esp, %0" : "=r"(sp));
    char *top = QN_STATE_THREAD(stack_top);
    qn_assert(top > sp);
    size_t n = (size_t)(top - sp) / sizeof(void *);
    if (RUNNING_ON_VALGRIND) {
        collect_root_defined((void **)sp, n);
    } else {
        gc_collect_root((void **)sp, n);
    }
}
