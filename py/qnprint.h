// Print sinks and the formatted printer.
#pragma once

#include <stdarg.h>

#include "py/obj.h"

#define PF_FLAG_LEFT_ADJUST (0x001)
#define PF_FLAG_SHOW_SIGN (0x002)
#define PF_FLAG_SPACE_SIGN (0x004)
#define PF_FLAG_SHOW_PREFIX (0x008)
#define PF_FLAG_PAD_AFTER_SIGN (0x010)
#define PF_FLAG_CENTER_ADJUST (0x020)
#define PF_FLAG_ADD_PERCENT (0x040)
#define PF_FLAG_SHOW_OCTAL_LETTER (0x080)
#define PF_FLAG_ALWAYS_DECIMAL (0x100)
#define PF_FLAG_SEP_POS (9) // digit-group separator character in bits 9 and up

typedef void (*qn_print_strn_t)(void *data, const char *str, size_t len);

struct qn_print_t {
    void *data;
    qn_print_strn_t print_strn;
};

// Sink with the separators used for JSON output.
struct qn_print_ext_t {
    qn_print_t base;
    const char *item_separator;
    const char *key_separator;
};

// Console sink with newline translation.
extern const qn_print_t qn_plat_print;
// Error output of the host build (the board has only the console).
extern const qn_print_t qn_stderr_print;
// Writes through sys.stdout; all console printing of the interpreter goes through it.
extern const qn_print_t qn_sys_stdout_print;
// Sink that drops everything.
extern const qn_print_t qn_dummy_print;

struct compressed_string_t;
typedef const compressed_string_t *qn_rom_error_text_t;

int qn_print_str(const qn_print_t *print, const char *str);
int qn_print_strn(const qn_print_t *print, const char *str, size_t len, unsigned flags, char fill, int width);
int qn_print_float(const qn_print_t *print, qn_float_t f, char fmt, unsigned flags, char fill, int width, int prec);
int qn_print_qn_int(const qn_print_t *print, qn_obj_t x, unsigned base, int base_char, unsigned flags, char fill,
    int width, int prec);

int qn_printf(const qn_print_t *print, const char *fmt, ...);
int qn_vprintf(const qn_print_t *print, const char *fmt, va_list args);
int qn_cprintf(const qn_print_t *print, qn_rom_error_text_t compressed_fmt, ...);
int qn_vcprintf(const qn_print_t *print, qn_rom_error_text_t compressed_fmt, va_list args);
