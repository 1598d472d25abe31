// The errno module and the texts of error numbers.
#include "py/objexcept.h"
#include "py/objmodule.h"
#include "py/runtime.h"

// Gives Python code the error numbers by name and the names by number, and gives C++ callers a
// text for an error number. Two constant tables hold the same codes in opposite directions: this
// one backs the errorcode dictionary, and the module globals give each name its number. A code
// added to one needs a matching row in the other, or the two directions disagree. The text lookup
// tries a short list of sentences first and falls back to the name found through this table.
static const qn_rom_map_elem_t errorcode_table[] = {
    {QN_ROM_INT(QN_EPERM), QN_ROM_QSTR(QN_QSTR_EPERM)},
    {QN_ROM_INT(QN_ENOENT), QN_ROM_QSTR(QN_QSTR_ENOENT)},
    {QN_ROM_INT(QN_EIO), QN_ROM_QSTR(QN_QSTR_EIO)},
    {QN_ROM_INT(QN_EBADF), QN_ROM_QSTR(QN_QSTR_EBADF)},
    {QN_ROM_INT(QN_EAGAIN), QN_ROM_QSTR(QN_QSTR_EAGAIN)},
    {QN_ROM_INT(QN_ENOMEM), QN_ROM_QSTR(QN_QSTR_ENOMEM)},
    {QN_ROM_INT(QN_EACCES), QN_ROM_QSTR(QN_QSTR_EACCES)},
    {QN_ROM_INT(QN_EEXIST), QN_ROM_QSTR(QN_QSTR_EEXIST)},
    {QN_ROM_INT(QN_ENODEV), QN_ROM_QSTR(QN_QSTR_ENODEV)},
    {QN_ROM_INT(QN_EISDIR), QN_ROM_QSTR(QN_QSTR_EISDIR)},
    {QN_ROM_INT(QN_EINVAL), QN_ROM_QSTR(QN_QSTR_EINVAL)},
    {QN_ROM_INT(QN_ENOSPC), QN_ROM_QSTR(QN_QSTR_ENOSPC)},
    {QN_ROM_INT(QN_EROFS), QN_ROM_QSTR(QN_QSTR_EROFS)},
    {QN_ROM_INT(QN_EOPNOTSUPP), QN_ROM_QSTR(QN_QSTR_EOPNOTSUPP)},
    {QN_ROM_INT(QN_EADDRINUSE), QN_ROM_QSTR(QN_QSTR_EADDRINUSE)},
    {QN_ROM_INT(QN_ECONNABORTED), QN_ROM_QSTR(QN_QSTR_ECONNABORTED)},
    {QN_ROM_INT(QN_ECONNRESET), QN_ROM_QSTR(QN_QSTR_ECONNRESET)},
    {QN_ROM_INT(QN_ENOBUFS), QN_ROM_QSTR(QN_QSTR_ENOBUFS)},
    {QN_ROM_INT(QN_ENOTCONN), QN_ROM_QSTR(QN_QSTR_ENOTCONN)},
    {QN_ROM_INT(QN_ETIMEDOUT), QN_ROM_QSTR(QN_QSTR_ETIMEDOUT)},
    {QN_ROM_INT(QN_ECONNREFUSED), QN_ROM_QSTR(QN_QSTR_ECONNREFUSED)},
    {QN_ROM_INT(QN_EHOSTUNREACH), QN_ROM_QSTR(QN_QSTR_EHOSTUNREACH)},
    {QN_ROM_INT(QN_EALREADY), QN_ROM_QSTR(QN_QSTR_EALREADY)},
    {QN_ROM_INT(QN_EINPROGRESS), QN_ROM_QSTR(QN_QSTR_EINPROGRESS)},
};
// Its keys are integers, so the map must not take the all-qstr shortcut.
static const qn_obj_dict_t errorcode_dict = {{&qn_type_dict}, {0, 1, 1, QN_ARRAY_SIZE(errorcode_table),
    QN_ARRAY_SIZE(errorcode_table), (qn_map_elem_t *)(qn_rom_map_elem_t *)errorcode_table}};

// The errorcode entry exposes the same dictionary that qn_errno_to_str searches, so Python code
// and C++ callers see the same names.
static const qn_rom_map_elem_t errno_module_globals_table[] = {
    {QN_ROM_QSTR(QN_QSTR___name__), QN_ROM_QSTR(QN_QSTR_errno)},
    {QN_ROM_QSTR(QN_QSTR_errorcode), QN_ROM_PTR(&errorcode_dict)},
    {QN_ROM_QSTR(QN_QSTR_EPERM), QN_ROM_INT(QN_EPERM)},
    {QN_ROM_QSTR(QN_QSTR_ENOENT), QN_ROM_INT(QN_ENOENT)},
    {QN_ROM_QSTR(QN_QSTR_EIO), QN_ROM_INT(QN_EIO)},
    {QN_ROM_QSTR(QN_QSTR_EBADF), QN_ROM_INT(QN_EBADF)},
    {QN_ROM_QSTR(QN_QSTR_EAGAIN), QN_ROM_INT(QN_EAGAIN)},
    {QN_ROM_QSTR(QN_QSTR_ENOMEM), QN_ROM_INT(QN_ENOMEM)},
    {QN_ROM_QSTR(QN_QSTR_EACCES), QN_ROM_INT(QN_EACCES)},
    {QN_ROM_QSTR(QN_QSTR_EEXIST), QN_ROM_INT(QN_EEXIST)},
    {QN_ROM_QSTR(QN_QSTR_ENODEV), QN_ROM_INT(QN_ENODEV)},
    {QN_ROM_QSTR(QN_QSTR_EISDIR), QN_ROM_INT(QN_EISDIR)},
    {QN_ROM_QSTR(QN_QSTR_EINVAL), QN_ROM_INT(QN_EINVAL)},
    {QN_ROM_QSTR(QN_QSTR_ENOSPC), QN_ROM_INT(QN_ENOSPC)},
    {QN_ROM_QSTR(QN_QSTR_EROFS), QN_ROM_INT(QN_EROFS)},
    {QN_ROM_QSTR(QN_QSTR_EOPNOTSUPP), QN_ROM_INT(QN_EOPNOTSUPP)},
    {QN_ROM_QSTR(QN_QSTR_EADDRINUSE), QN_ROM_INT(QN_EADDRINUSE)},
    {QN_ROM_QSTR(QN_QSTR_ECONNABORTED), QN_ROM_INT(QN_ECONNABORTED)},
    {QN_ROM_QSTR(QN_QSTR_ECONNRESET), QN_ROM_INT(QN_ECONNRESET)},
    {QN_ROM_QSTR(QN_QSTR_ENOBUFS), QN_ROM_INT(QN_ENOBUFS)},
    {QN_ROM_QSTR(QN_QSTR_ENOTCONN), QN_ROM_INT(QN_ENOTCONN)},
    {QN_ROM_QSTR(QN_QSTR_ETIMEDOUT), QN_ROM_INT(QN_ETIMEDOUT)},
    {QN_ROM_QSTR(QN_QSTR_ECONNREFUSED), QN_ROM_INT(QN_ECONNREFUSED)},
    {QN_ROM_QSTR(QN_QSTR_EHOSTUNREACH), QN_ROM_INT(QN_EHOSTUNREACH)},
    {QN_ROM_QSTR(QN_QSTR_EALREADY), QN_ROM_INT(QN_EALREADY)},
    {QN_ROM_QSTR(QN_QSTR_EINPROGRESS), QN_ROM_INT(QN_EINPROGRESS)},
};
static QN_DEFINE_CONST_DICT(errno_module_globals, errno_module_globals_table);

const qn_obj_module_t qn_module_errno = {{&qn_type_module}, (qn_obj_dict_t *)&errno_module_globals};

// Returns the symbolic name of an error number, or QN_QSTRnull when the number has no row in
// errorcode_table.
qstr qn_errno_to_str(qn_obj_t errno_val) {
    // The cast drops const from a constant map, so the mode must be a plain lookup that adds
    // nothing.
    qn_map_elem_t *elem = qn_map_lookup((qn_map_t *)&errorcode_dict.map, errno_val, QN_MAP_LOOKUP);
    return elem == nullptr ? (qstr)QN_QSTRnull : QN_OBJ_QSTR_VALUE(elem->value);
}

// Returns a sentence, a bare symbolic name or null. Callers should use the returned pointer rather
// than buf, because the name fallback does not write to buf.
const char *qn_common_errno_to_str(qn_obj_t errno_val, char *buf, size_t len) {
    static const struct {
        // One byte limits this list to codes up to 255; a larger constant would be a narrowing
        // error in the braces.
        uint8_t code;
        qn_rom_error_text_t text;
    } errno_texts[] = {
        {QN_EPERM, QN_ERROR_TEXT("Operation not permitted")},
        {QN_ENOENT, QN_ERROR_TEXT("No such file/directory")},
        {QN_EIO, QN_ERROR_TEXT("Input/output error")},
        {QN_EACCES, QN_ERROR_TEXT("Permission denied")},
        {QN_EEXIST, QN_ERROR_TEXT("File exists")},
        {QN_ENODEV, QN_ERROR_TEXT("No such device")},
        {QN_EINVAL, QN_ERROR_TEXT("Invalid argument")},
        {QN_ENOSPC, QN_ERROR_TEXT("No space left on device")},
        {QN_EROFS, QN_ERROR_TEXT("Read-only filesystem")},
    };
    // The comparison below unpacks a small integer, so any other object is turned away first and
    // gets no text.
    if (!qn_obj_is_small_int(errno_val)) {
        return nullptr;
    }
    for (size_t i = 0; i < QN_ARRAY_SIZE(errno_texts); i++) {
        if (errno_texts[i].code == QN_OBJ_SMALL_INT_VALUE(errno_val)) {
            // The length is checked before decompressing so that a text longer than len is never
            // written to buf.
            if (decompress_length(errno_texts[i].text) <= len) {
                return decompress(errno_texts[i].text, buf);
            }
            // Each code has one row here, so after a text that does not fit there is nothing more
            // to find. QN_EACCES with too small a buffer therefore ends up as the name EACCES.
            break;
        }
    }
    // Reached when the text did not fit or the code has no sentence: QN_EBADF passes through the
    // whole loop and yields EBADF.
    qstr name = qn_errno_to_str(errno_val);
    return name == QN_QSTRnull ? nullptr : qstr_str(name);
}
