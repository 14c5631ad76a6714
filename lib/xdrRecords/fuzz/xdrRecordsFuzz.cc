// XDR records from the guest: a choice byte picks the record, the rest is decoded. A failed
// decode leaves nothing allocated, and what decodes encodes to bytes that decode to the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "xdrRecords.h"

namespace {

union AnyRecord {
    ClipboardFileList files;
    GuestAppCacheApp app;
    GuestAppCacheMenu menu;
    GuestAppCacheIcons icons;
};

std::string Encode(xdrproc_t proc, AnyRecord *record)
{
    XDR *xdrs = XdrBuf_Create(NULL);
    if (xdrs == NULL) {
        return std::string();
    }
    if (!proc(xdrs, record)) {
        abort();  // everything that decoded must encode
    }
    std::string bytes((const char *)XdrBuf_Get(xdrs), xdr_getpos(xdrs));
    XdrBuf_Destroy(xdrs, TRUE);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const xdrproc_t kProcs[] = {
        (xdrproc_t)XdrClipboardFileList,
        (xdrproc_t)XdrGuestAppCacheApp,
        (xdrproc_t)XdrGuestAppCacheMenu,
        (xdrproc_t)XdrGuestAppCacheIcons,
    };
    fuzz::Input in(data, size);
    xdrproc_t proc = kProcs[in.Byte() % 4];
    std::string bytes = in.Rest();
    AnyRecord record;
    memset(&record, 0, sizeof record);
    if (!XdrUtil_Deserialize(bytes.data(), bytes.size(), proc, &record)) {
        return 0;
    }
    std::string encoded = Encode(proc, &record);
    xdr_free(proc, (char *)&record);
    memset(&record, 0, sizeof record);
    if (!XdrUtil_Deserialize(encoded.data(), encoded.size(), proc, &record) ||
        Encode(proc, &record) != encoded) {
        abort();
    }
    xdr_free(proc, (char *)&record);
    return 0;
}
