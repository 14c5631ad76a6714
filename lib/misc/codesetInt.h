// Helpers shared by the two code-set back ends.
#pragma once

#include "dynbuf.h"

// Makes room for needed bytes in all; FALSE when memory is exhausted.
Bool CodeSetReserve(DynBuf *db, size_t needed);
// Hands a conversion's DynBuf to the caller: on success with four zero bytes after the
// text (not counted in *sizeOut); on failure the buffer is freed and nothing is written.
Bool CodeSetDynBufResult(Bool converted, DynBuf *db, char **bufOut, size_t *sizeOut);
