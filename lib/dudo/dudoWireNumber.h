// Numbers a peer sends on a DUDO pipe. A number token is the whole token and nothing else:
// digits only (a leading "-" for a negative decimal), no white space, no "+", no "0x", and
// within the range the caller allows. Anything else is a protocol error, never a zero.
#pragma once

#include "vm_basic_types.h"

// TRUE with *value set when text is a decimal number in [min, max].
Bool DudoWire_ParseDecimal(const char *text, int64 min, int64 max, int64 *value);
// TRUE with *value set when text is a hexadecimal number (either case) of at most max.
Bool DudoWire_ParseHex(const char *text, uint64 max, uint64 *value);
