// The bytes of one format slot of a clipboard, or "(none)" when the slot is empty: what tests
// and fuzz targets compare.
#pragma once

#include <string>

#include "cpClipboard.h"

namespace ombrix::test {

inline std::string ClipboardSlot(const CPClipboard *clip, int format)
{
    void *buf = nullptr;
    size_t size = 0;
    return CPClipboard_GetItem(clip, format, &buf, &size)
               ? std::string(static_cast<const char *>(buf), size)
               : "(none)";
}

}  // namespace ombrix::test
