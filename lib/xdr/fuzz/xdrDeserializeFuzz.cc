// XDR records from outside: decoding never leaves anything allocated after a failure.
#include <stdint.h>
#include <string.h>

#include "xdrutil.h"

namespace {

struct Record {
    int32_t number;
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

bool_t XdrRecord(XDR *xdrs, Record *r)
{
    return xdr_int32_t(xdrs, &r->number) && xdr_string(xdrs, &r->name, 4096) &&
           xdr_bytes(xdrs, &r->blob.val, &r->blob.len, 65536) &&
           xdr_array(xdrs, (char **)&r->values.val, &r->values.len, 1024, sizeof(int32_t),
                     (xdrproc_t)xdr_int32_t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Record r;
    memset(&r, 0, sizeof r);
    if (XdrUtil_Deserialize(data, size, (xdrproc_t)XdrRecord, &r)) {
        XDR *xdrs = XdrBuf_Create(NULL);
        if (xdrs != NULL) {
            XdrRecord(xdrs, &r);
            XdrBuf_Destroy(xdrs, TRUE);
        }
        xdr_free((xdrproc_t)XdrRecord, (char *)&r);
    }
    return 0;
}
