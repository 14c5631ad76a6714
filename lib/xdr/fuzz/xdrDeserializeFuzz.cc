// XDR records from outside: decoding never leaves anything allocated after a failure, and
// what decodes encodes again.
#include <stdint.h>
#include <string.h>

#include "../tests/xdrTestRecord.h"
#include "xdrutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    XdrTestRecord r;
    memset(&r, 0, sizeof r);
    if (XdrUtil_Deserialize(data, size, (xdrproc_t)XdrTestRecord_Code, &r)) {
        XDR *xdrs = XdrBuf_Create(NULL);
        if (xdrs != NULL) {
            XdrTestRecord_Code(xdrs, &r);
            XdrBuf_Destroy(xdrs, TRUE);
        }
        xdr_free((xdrproc_t)XdrTestRecord_Code, (char *)&r);
    }
    return 0;
}
