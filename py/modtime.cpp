// The time module: the wall clock, the monotonic clock and sleeping.
#include "py/objint.h"
#include "py/objmodule.h"
#include "py/pending.h"
#include "py/qnhal.h"
#include "py/runtime.h"
#include "py/scheduler.h"

// Gives scripts the hardware layer's clocks and a sleep that can be interrupted. Wall seconds and
// monotonic nanoseconds share one conversion, which yields a small int where the value fits and a
// big int above that. The sleep hands its length to the delay in parts, checks for an interrupt
// before each one and runs pending work before it returns.
static qn_obj_t int_from_u64(uint64_t value) {
    return value <= (uint64_t)QN_SMALL_INT_MAX ? QN_OBJ_NEW_SMALL_INT((qn_int_t)value)
                                                : qn_obj_new_int_from_ull(value);
}

// Whole seconds: a single-precision float cannot hold today's time to the second.
static qn_obj_t time_time(void) {
    return int_from_u64(qn_hal_time_s());
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_time_obj, time_time);

static qn_obj_t time_monotonic(void) {
    // Precision fades with uptime: from 16384 seconds on, neighbouring single-precision values lie
    // about 2 ms apart.
    return qn_obj_new_float((qn_float_t)qn_hal_monotonic_ns() * 1e-9f);
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_obj, time_monotonic);

static qn_obj_t time_monotonic_ns(void) {
    return int_from_u64(qn_hal_monotonic_ns());
}
static QN_DEFINE_CONST_FUN_OBJ_0(time_monotonic_ns_obj, time_monotonic_ns);

// sleep(seconds): ends early, raising it, when an exception becomes pending.
static qn_obj_t time_sleep(qn_obj_t seconds_in) {
    qn_float_t seconds = qn_obj_get_float(seconds_in);
    // Written as a negation so that NaN, which fails every ordered comparison, is refused too.
    if (!(seconds >= 0)) {
        qn_raise_ValueError(QN_ERROR_TEXT("sleep length must be non-negative"));
    }
    // Rounds to the nearest millisecond: 0.0004 s gives 0 and 0.0006 s gives 1.
    qn_float_t ms_float = seconds * 1000 + 0.5f;
    // The bound is 2^64, where the conversion to uint64_t stops being defined; infinity is caught
    // as well.
    if (!(ms_float < 18446744073709551616.0f)) {
        qn_raise_msg(&qn_type_OverflowError, QN_ERROR_TEXT("sleep length too large"));
    }
    uint64_t ms = (uint64_t)ms_float;
    while (ms > 0 && !qn_hal_is_interrupted()) {
        // 5000000 s is 5000000000 ms, slept as 4294967295 and then 705032705.
        qn_uint_t part = ms > UINT32_MAX ? UINT32_MAX : (qn_uint_t)ms;
        qn_hal_delay_ms(part);
        ms -= part;
    }
    // Also reached by sleep(0), which therefore still runs callbacks.
    qn_handle_pending_internal(QN_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS);
    return qn_const_none;
}
static QN_DEFINE_CONST_FUN_OBJ_1(time_sleep_obj, time_sleep);

static const qn_rom_map_elem_t time_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_time)},
    {QN_ROM_QSTR(QN_QSTR_monotonic), QN_ROM_PTR(&time_monotonic_obj)},
    {QN_ROM_QSTR(QN_QSTR_monotonic_ns), QN_ROM_PTR(&time_monotonic_ns_obj)},
    {QN_ROM_QSTR(QN_QSTR_sleep), QN_ROM_PTR(&time_sleep_obj)},
    {QN_ROM_QSTR(QN_QSTR_time), QN_ROM_PTR(&time_time_obj)},
};
static QN_DEFINE_CONST_DICT(time_module_globals, time_module_globals_table);

const qn_obj_module_t qn_module_time = {{&qn_type_module}, (qn_obj_dict_t *)&time_module_globals};
