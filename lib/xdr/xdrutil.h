// XDR helpers over the system's XDR routines: an encoding stream that writes into a
// growable buffer, a one-call decoder over memory that cleans up after a failed decode, and
// the growth of decoded variable-length arrays.
#pragma once

// The system's XDR header defines MIN and MAX of its own; ours stay in force.
#pragma push_macro("MIN")
#pragma push_macro("MAX")
#undef MIN
#undef MAX
#include <rpc/xdr.h>
#undef MIN
#undef MAX
#pragma pop_macro("MIN")
#pragma pop_macro("MAX")

#include "vm_basic_types.h"

// An encoding stream; with in NULL the stream record is allocated too. NULL when memory
// runs out. End it with XdrBuf_Destroy, never with the generic stream destroy.
XDR *XdrBuf_Create(XDR *in);
// Frees the stream's state (and its record when XdrBuf_Create made it); the encoded bytes
// too when freeData is set, otherwise they stay with whoever took them with XdrBuf_Get.
void XdrBuf_Destroy(XDR *xdrs, Bool freeData);
Bool XdrBuf_AppendRaw(XDR *xdrs, const void *buf, size_t len);
// The encoded bytes, owned by the stream; their count is xdr_getpos.
void *XdrBuf_Get(XDR *xdrs);
// A copy of the encoded bytes for the caller.
void *XdrBuf_AllocGet(XDR *xdrs);

// Decodes len bytes with proc into dest; after a failed decode whatever proc allocated in
// dest is freed with xdr_free.
Bool XdrUtil_Deserialize(const void *data, size_t len, xdrproc_t proc, void *dest);
// Grows *array by count zeroed elements of elemSize bytes; the first new element, or NULL
// with array and length unchanged.
void *XdrUtil_ArrayAppend(void **array, u_int *arrayLen, size_t elemSize, u_int count);
