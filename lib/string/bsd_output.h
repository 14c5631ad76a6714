// The printf engine behind the Str_ family: the same output on every host, positional
// arguments, wide strings as UTF-8, and cuts that never split a UTF-8 sequence.
#pragma once

#include "vm_basic_types.h"

// Formats into *outbuf, a buffer of bufSize bytes, writing at most bufSize-1 bytes and a NUL.
// With bufSize 0 and *outbuf NULL it allocates the result instead and stores it in *outbuf
// (freed by the caller with free()). Returns the length of the complete output without the
// NUL, even when a fixed buffer cut it short, or -1 on failure (a conversion that cannot be
// done, exhausted memory, or a length beyond INT_MAX); a failed allocating call stores NULL.
// Widths and precisions written in a format above this, and argument positions above
// BSDFMT_MAX_POSITION, make the format malformed: formats also come from message catalogues,
// and a written width is an allocation.
#define BSDFMT_MAX_FIELD (1 << 20)
#define BSDFMT_MAX_POSITION 4096

int bsd_vsnprintf(char **outbuf, size_t bufSize, const char *fmt0, va_list ap);
