// The elements of a guest's "getCopyPasteData" result, as the clipboard they become: text
// ends in its NUL, a name list becomes a slot 2 item that reads back whole with no full
// paths, and the clipboard serialises and reads back.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpClipboard.h"
#include "cuiCopyPasteRpcV2.h"
#include "cuiDnDFileList.h"
#include "fuzzSupport.h"

namespace {

void CheckClipboard(const CPClipboard *clip)
{
    void *buf = nullptr;
    size_t size = 0;
    if (CPClipboard_GetItem(clip, CPFORMAT_TEXT, &buf, &size) &&
        (size == 0 || static_cast<const char *>(buf)[size - 1] != '\0')) {
        __builtin_trap();
    }
    if (CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &buf, &size)) {
        uint64 total = 1;
        std::string names;
        std::string paths;
        if (!DnDFileList::ReadBlocks(buf, size, &total, &names, &paths) || total != 0 ||
            !paths.empty() || names.empty() || names.back() != '\0') {
            __builtin_trap();
        }
    }
    DynBuf out;
    DynBuf_Init(&out);
    CPClipboard back;
    if (!CPClipboard_Serialize(clip, &out) || !CPClipboard_Unserialize(&back, out.data, out.size)) {
        __builtin_trap();
    }
    CPClipboard_Destroy(&back);
    DynBuf_Destroy(&out);
}

}  // namespace

// Each element: a format byte, four bytes of dataSize, then the data up to a zero byte,
// where the byte 1 stands for NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    CPClipboard clip;
    CPClipboard_Init(&clip);
    while (input.Left() > 0) {
        int format = (int8_t)input.Byte();
        uint32 dataSize = 0;
        for (int i = 0; i < 4; i++) {
            dataSize |= (uint32)input.Byte() << (8 * i);
        }
        std::string piece = input.Piece();
        std::replace(piece.begin(), piece.end(), '\x01', '\0');
        cui::dnd::CopyPasteRpcV2::AddFormatData(&clip, format, dataSize,
                                                std::vector<uint8>(piece.begin(), piece.end()));
    }
    CheckClipboard(&clip);
    CPClipboard_Destroy(&clip);
    return 0;
}
