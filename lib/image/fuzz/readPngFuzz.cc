// PNG data from outside: decoding fails cleanly or gives an image whose rows are all there,
// and a decoded image encodes again as PNG and BMP.
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "imageUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (uint32 options : {0u, (uint32)IMAGE_PNG_READ_KEEP_ALPHA}) {
        ImageInfo img;
        if (!ImageUtil_ReadPngBuffer(&img, data, size, options)) {
            continue;
        }
        // Every byte of every row is readable.
        volatile uint8 sum = 0;
        for (size_t i = 0; i < (size_t)img.bytesPerLine * img.height; i++) {
            sum = (uint8)(sum + img.data[i]);
        }
        DynBuf out;
        if (ImageUtil_ConstructPngBuffer(&img, NULL, &out)) {
            DynBuf_Destroy(&out);
        }
        if (ImageUtil_ConstructBmpBuffer(&img, &out)) {
            DynBuf_Destroy(&out);
        }
        ImageUtil_FreeImageData(&img);
    }
    return 0;
}
