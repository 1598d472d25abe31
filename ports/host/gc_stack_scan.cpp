// Machine-stack roots on 32-bit x86: the callee-saved registers and every stack word.
#include "py/gc.h"

#include "py/misc.h"
#include "py/state.h"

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
    gc_collect_root((void **)sp, (size_t)(top - sp) / sizeof(void *));
}
