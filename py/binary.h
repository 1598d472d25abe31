// Binary fields: conversion between object words and fixed-size numbers in native layout (the
// machine's, with alignment) or in explicit little- or big-endian layout.
#pragma once

#include "py/obj.h"

// Type codes: b B h H e i I l L f q Q d x (x is a pad byte); arrays also use the bytearray code 1,
// an unsigned byte. Struct types: '@' native (aligned to the field size), '<' little endian and
// '>' big endian (no alignment).

// Size of a field; *align (if not null) receives its alignment. ValueError "bad typecode" for an
// unknown struct type or type code.
size_t qn_binary_get_size(char struct_type, char val_type, size_t *align);

// Element index of native storage; typecode is an array's (including the bytearray code).
qn_obj_t qn_binary_get_val_array(char typecode, const void *items, size_t index);
// The value is converted before items is written, so conversion code cannot invalidate the write.
void qn_binary_set_val_array(char typecode, void *items, size_t index, qn_obj_t val_in);

// The field at *ptr, first aligned relative to base in native layout; *ptr is advanced past it.
qn_obj_t qn_binary_get_val(char struct_type, char val_type, const uint8_t *base, const uint8_t **ptr);
void qn_binary_set_val(char struct_type, char val_type, qn_obj_t val_in, uint8_t *base, uint8_t **ptr);

// Up to 8 bytes as an integer, sign-extended from the most significant byte when is_signed.
long long qn_binary_get_int(size_t size, bool is_signed, bool big_endian, const uint8_t *src);
