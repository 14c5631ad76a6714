// The "data" of each "formatData" element of a guest's "acceptDrag" result, as the drag
// clipboard they become: the last element's names make a slot 2 item without full paths
// that reads back whole, and the clipboard serialises and reads back.
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpClipboard.h"
#include "cuiDnDFileList.h"
#include "cuiDnDRpcV2.h"
#include "fuzzSupport.h"

namespace {

void CheckClipboard(const CPClipboard *clip, const std::vector<std::vector<uint8>> &data)
{
    void *buf = nullptr;
    size_t size = 0;
    if (CPClipboard_GetItem(clip, CPFORMAT_FILELIST, &buf, &size) != !data.empty()) {
        __builtin_trap();
    }
    if (!data.empty()) {
        uint64 total = 1;
        std::string names;
        std::string paths;
        if (!DnDFileList::ReadBlocks(buf, size, &total, &names, &paths) || total != 0 ||
            !paths.empty() || (!names.empty() && names.back() != '\0')) {
            __builtin_trap();
        }
        DnDFileList list;
        if (!list.FromCPClipboard(buf, size)) {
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

// Elements are separated by zero bytes; the byte 1 stands for NUL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    std::vector<std::vector<uint8>> elements;
    while (input.Left() > 0) {
        std::string piece = input.Piece();
        std::replace(piece.begin(), piece.end(), '\x01', '\0');
        elements.emplace_back(piece.begin(), piece.end());
    }
    CPClipboard clip;
    CPClipboard_Init(&clip);
    cui::dnd::DnDRpcV2::SetGuestDragData(&clip, elements);
    CheckClipboard(&clip, elements);
    CPClipboard_Destroy(&clip);
    return 0;
}
