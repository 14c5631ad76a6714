#include "cuiConverter.h"

namespace cui {

uint32 ConverterHostMemoryMB(const unsigned int *pages)
{
    if (pages == nullptr) {
        return 2048;
    }
    uint32 mb = *pages / 256 + 1;
    return mb % 4 == 3 ? mb + 1 : mb - mb % 4;
}

}  // namespace cui
