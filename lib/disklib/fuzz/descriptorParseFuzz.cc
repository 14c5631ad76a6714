// Descriptor texts come from disk files: any bytes must parse or fail cleanly, and a text
// that parses must compose and parse again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "descriptor.h"
#include "dynbuf.h"
#include "sectorCipher.h"
#include "unicode.h"

// Feeds the input to the normal descriptor parser and, when that succeeds, composes the result and
// parses the composed text a second time, aborting if it is refused. Parse stores its descriptor
// in *out on failure as well as on success, so the caller must free it on both paths. A cipher
// that the parser hands back is released at once, as the callers look only at the descriptor.
static DiskLibError Parse(const char *data, size_t size, DiskLibDescriptor **out)
{
    DiskLibDescriptor *desc = DescriptorAlloc("/fuzz/disk.vmdk");
    DescriptorBufferCursor cursor = {data, data + size};
    SectorCipher *key = NULL;
    DiskLibError err = DescriptorParseNormal(DescriptorBufferNextLine, &cursor, desc,
                                             DISKLIB_OPEN_NO_IO, NULL, NULL, &key);
    if (key != NULL) {
        SectorCipher_Release(key);
    }
    *out = desc;
    return err;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialized = (Unicode_Init(0, NULL, NULL), DiskLib_Init());
    (void)initialized;
    DiskLibDescriptor *desc;
    if (DISKLIB_IS_SUCCESS(Parse((const char *)data, size, &desc))) {
        DynBuf text;
        DynBuf_Init(&text);
        if (DISKLIB_IS_SUCCESS(DescriptorComposeNormal(desc, &text))) {
            DiskLibDescriptor *again;
            if (!DISKLIB_IS_SUCCESS(Parse(text.data, text.size, &again))) {
                abort();
            }
            DescriptorFree(again);
        }
        DynBuf_Destroy(&text);
    }
    DescriptorFree(desc);
    return 0;
}
