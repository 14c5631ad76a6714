// A record with the XDR shapes the host exchanges: numbers, a string, opaque bytes and a
// variable-length array; shared by the tests and the fuzz entry point.
#pragma once

#include "xdrutil.h"

struct XdrTestRecord {
    int32_t number;
    uint64_t big;
    bool_t flag;
    char *name;
    struct {
        u_int len;
        char *val;
    } blob;
    struct {
        u_int len;
        int32_t *val;
    } values;
};

inline bool_t XdrTestRecord_Code(XDR *xdrs, XdrTestRecord *r)
{
    return xdr_int32_t(xdrs, &r->number) && xdr_uint64_t(xdrs, &r->big) &&
           xdr_bool(xdrs, &r->flag) && xdr_string(xdrs, &r->name, 256) &&
           xdr_bytes(xdrs, &r->blob.val, &r->blob.len, 1024) &&
           xdr_array(xdrs, (char **)&r->values.val, &r->values.len, 64, sizeof(int32_t),
                     (xdrproc_t)xdr_int32_t);
}
