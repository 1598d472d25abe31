// UTF-8 decoding and the ASCII character classes.
#include "py/misc.h"

// Walks, counts and checks UTF-8 text by its lead and continuation bytes, and answers
// character-class questions from a table of flag bits indexed by ASCII code. The class tests go
// through has_class, so characters from 128 up belong to no class and case conversion leaves them
// unchanged. utf8_get_char and utf8_next_char take no length: a byte that is not a continuation
// byte, such as a terminating zero, must follow the text to stop them.
#define FL_PRINT (0x01)
#define FL_SPACE (0x02)
#define FL_DIGIT (0x04)
#define FL_ALPHA (0x08)
#define FL_UPPER (0x10)
#define FL_LOWER (0x20)
#define FL_XDIGIT (0x40)

// Combinations of the flags above, one per table entry. AT_SP includes FL_PRINT, so whitespace
// counts as printable.
#define AT_PR (FL_PRINT)
#define AT_SP (FL_SPACE | FL_PRINT)
#define AT_DI (FL_DIGIT | FL_PRINT | FL_XDIGIT)
#define AT_AL (FL_ALPHA | FL_PRINT)
#define AT_UP (FL_UPPER | FL_ALPHA | FL_PRINT)
#define AT_UX (FL_UPPER | FL_ALPHA | FL_PRINT | FL_XDIGIT)
#define AT_LO (FL_LOWER | FL_ALPHA | FL_PRINT)
#define AT_LX (FL_LOWER | FL_ALPHA | FL_PRINT | FL_XDIGIT)

// Classes of the 128 ASCII characters; characters from 128 up have none.
static const uint8_t attr[128] = {
    0, 0, 0, 0, 0, 0, 0, 0,
    0, AT_SP, AT_SP, AT_SP, AT_SP, AT_SP, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0,
    AT_SP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI, AT_DI,
    AT_DI, AT_DI, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UX, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP, AT_UP,
    AT_UP, AT_UP, AT_UP, AT_PR, AT_PR, AT_PR, AT_PR, AT_PR,
    AT_PR, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LX, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO, AT_LO,
    AT_LO, AT_LO, AT_LO, AT_PR, AT_PR, AT_PR, AT_PR, 0,
};

static inline bool has_class(unichar c, uint8_t flags) {
    // The range test comes first and keeps the index inside the 128 entries.
    return c < 128 && (attr[c] & flags) != 0;
}

// Continuation bytes announced by a lead byte; 0 for ASCII and stray continuation bytes.
static inline unsigned utf8_cont_count(uint8_t lead) {
    if (lead < 0xc0) {
        return 0;
    }
    return lead < 0xe0 ? 1 : lead < 0xf0 ? 2 : 3;
}

unichar utf8_get_char(const uint8_t *s) {
    unichar c = *s;
    unsigned n = utf8_cont_count(*s);
    if (n == 0) {
        return c;
    }
    // Drops the length bits of the lead byte: for E2 82 AC n is 2 and the mask 0x0f leaves 2, then
    // the two continuation bytes give 0x82 and 0x20ac.
    c &= 0x3f >> n;
    while (n-- > 0 && UTF8_IS_CONT(*++s)) {
        c = (c << 6) | (*s & 0x3f);
    }
    return c;
}

const uint8_t *utf8_next_char(const uint8_t *s) {
    ++s;
    while (UTF8_IS_CONT(*s)) {
        ++s;
    }
    return s;
}

size_t utf8_ptr_to_index(const uint8_t *s, const uint8_t *ptr) {
    size_t i = 0;
    while (ptr > s) {
        // Counts the bytes before ptr that start a character; ptr itself is not counted, so ptr
        // equal to s gives 0.
        if (!UTF8_IS_CONT(*--ptr)) {
            ++i;
        }
    }
    return i;
}

size_t utf8_charlen(const uint8_t *str, size_t len) {
    size_t n = 0;
    for (const uint8_t *end = str + len; str < end; ++str) {
        n += !UTF8_IS_CONT(*str);
    }
    return n;
}

bool utf8_check(const uint8_t *p, size_t len) {
    unsigned need = 0;
    for (const uint8_t *end = p + len; p < end; ++p) {
        uint8_t c = *p;
        if (need > 0) {
            if (!UTF8_IS_CONT(c)) {
                return false;
            }
            --need;
        } else if (c >= 0x80) {
            // A stray continuation byte or a byte above 0xf7 cannot start a character. The check
            // covers the byte structure, not the range of the decoded value.
            if (c < 0xc0 || c > 0xf7) {
                return false;
            }
            need = utf8_cont_count(c);
        }
    }
    // A character cut off at the end leaves need above 0.
    return need == 0;
}

bool unichar_isspace(unichar c) { return has_class(c, FL_SPACE); }
bool unichar_isalpha(unichar c) { return has_class(c, FL_ALPHA); }
bool unichar_isprint(unichar c) { return has_class(c, FL_PRINT); }
bool unichar_isdigit(unichar c) { return has_class(c, FL_DIGIT); }
bool unichar_isxdigit(unichar c) { return has_class(c, FL_XDIGIT); }
bool unichar_isident(unichar c) { return has_class(c, FL_ALPHA | FL_DIGIT) || c == '_'; }
bool unichar_isalnum(unichar c) { return has_class(c, FL_ALPHA | FL_DIGIT); }
bool unichar_isupper(unichar c) { return has_class(c, FL_UPPER); }
bool unichar_islower(unichar c) { return has_class(c, FL_LOWER); }

unichar unichar_tolower(unichar c) {
    return unichar_isupper(c) ? c + ('a' - 'A') : c;
}

unichar unichar_toupper(unichar c) {
    return unichar_islower(c) ? c - ('a' - 'A') : c;
}

int unichar_xdigit_value(unichar c) {
    if (unichar_isdigit(c)) {
        return (int)(c - '0');
    }
    if (unichar_isxdigit(c)) {
        // Setting bit 0x20 folds capitals to small letters: 'F' becomes 'f', and 5 + 10 gives 15.
        // Digits carry the hex flag too and were handled above.
        return (int)((c | 0x20) - 'a' + 10);
    }
    return -1;
}
