#include "xdrutil.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

#include "dynbuf.h"

struct XdrBufState {
    DynBuf data;
    Bool ownsStream;
};

static XdrBufState *XdrBufGetState(XDR *xdrs)
{
    return (XdrBufState *)xdrs->x_private;
}

static bool_t XdrBufPutLong(XDR *xdrs, const long *value)
{
    uint32 wire = htonl((uint32)*value);
    return DynBuf_Append(&XdrBufGetState(xdrs)->data, &wire, sizeof wire);
}

static bool_t XdrBufPutBytes(XDR *xdrs, const char *bytes, u_int len)
{
    return DynBuf_Append(&XdrBufGetState(xdrs)->data, bytes, len);
}

static u_int XdrBufGetPos(XDR *xdrs)
{
    return (u_int)XdrBufGetState(xdrs)->data.size;
}

typedef XDR::xdr_ops XdrOps;

static XdrOps XdrBufOps()
{
    XdrOps ops;
    memset(&ops, 0, sizeof ops);
    ops.x_putlong = XdrBufPutLong;
    ops.x_putbytes = XdrBufPutBytes;
    ops.x_getpostn = XdrBufGetPos;
    return ops;
}

XDR *XdrBuf_Create(XDR *in)
{
    static const XdrOps ops = XdrBufOps();
    XDR *xdrs = in != NULL ? in : (XDR *)malloc(sizeof *xdrs);
    XdrBufState *state = (XdrBufState *)malloc(sizeof *state);
    if (xdrs == NULL || state == NULL) {
        free(state);
        if (in == NULL) {
            free(xdrs);
        }
        return NULL;
    }
    DynBuf_Init(&state->data);
    state->ownsStream = in == NULL;
    memset(xdrs, 0, sizeof *xdrs);
    xdrs->x_op = XDR_ENCODE;
    xdrs->x_ops = &ops;
    xdrs->x_private = state;
    return xdrs;
}

void XdrBuf_Destroy(XDR *xdrs, Bool freeData)
{
    if (xdrs == NULL) {
        return;
    }
    XdrBufState *state = XdrBufGetState(xdrs);
    if (freeData) {
        DynBuf_Destroy(&state->data);
    }
    if (state->ownsStream) {
        free(xdrs);
    }
    free(state);
}

Bool XdrBuf_AppendRaw(XDR *xdrs, const void *buf, size_t len)
{
    return DynBuf_Append(&XdrBufGetState(xdrs)->data, buf, len);
}

void *XdrBuf_Get(XDR *xdrs)
{
    return XdrBufGetState(xdrs)->data.data;
}

void *XdrBuf_AllocGet(XDR *xdrs)
{
    return DynBuf_AllocGet(&XdrBufGetState(xdrs)->data);
}

Bool XdrUtil_Deserialize(const void *data, size_t len, xdrproc_t proc, void *dest)
{
    if (len > UINT_MAX) {
        return FALSE;
    }
    XDR xdrs;
    xdrmem_create(&xdrs, (char *)data, (u_int)len, XDR_DECODE);
    Bool ok = proc(&xdrs, dest) != 0;
    xdr_destroy(&xdrs);
    if (!ok) {
        xdr_free(proc, (char *)dest);
    }
    return ok;
}

void *XdrUtil_ArrayAppend(void **array, u_int *arrayLen, size_t elemSize, u_int count)
{
    size_t newCount = (size_t)*arrayLen + count;
    size_t newSize;
    if (newCount > UINT_MAX || __builtin_mul_overflow(newCount, elemSize, &newSize) ||
        newSize == 0) {
        return NULL;
    }
    char *grown = (char *)realloc(*array, newSize);
    if (grown == NULL) {
        return NULL;
    }
    char *first = grown + (size_t)*arrayLen * elemSize;
    memset(first, 0, (size_t)count * elemSize);
    *array = grown;
    *arrayLen = (u_int)newCount;
    return first;
}
