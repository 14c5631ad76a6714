// Internals shared by the printf engine and the Str_ family.
#pragma once

#include <wchar.h>

#include "vm_basic_types.h"

// Output record of one formatting call.
typedef struct BSDFmt_StrBuf {
    Bool alloc;  // the engine owns buf and grows it
    Bool error;  // an allocation failed; the output is lost
    char *buf;
    size_t size;   // allocated size of buf
    size_t index;  // bytes stored in buf so far
} BSDFmt_StrBuf;

typedef struct BSDFmt_IOV {
    const void *iov_base;
    size_t iov_len;
} BSDFmt_IOV;

// Pieces of output waiting to be copied into the record.
typedef struct BSDFmt_UIO {
    BSDFmt_IOV *uio_iov;
    int uio_iovcnt;
    size_t uio_resid;  // bytes pending in the pieces
} BSDFmt_UIO;

#define BSDFMT_NIOV 8

// Copies the pending pieces into the record and empties the vector. A fixed buffer takes
// what fits before its final NUL; an owned buffer grows. Returns 0, or -1 when growing
// failed or would pass INT_MAX bytes (the record's error flag is then set).
int BSDFmt_SFVWrite(BSDFmt_StrBuf *sbuf, BSDFmt_UIO *uio);

// Converts a wide string to UTF-8 (invalid values become U+FFFD), keeping at most prec bytes
// of whole characters when prec >= 0. Returns a new string, or NULL on failure.
char *BSDFmt_WCharToUTF8(const wchar_t *wcsarg, int prec);

// The number of the first len bytes of s to keep so that a cut after them does not split a
// UTF-8 sequence: a trailing sequence that is not complete is dropped whole.
size_t BSDFmt_UTF8SafeLength(const char *s, size_t len);
