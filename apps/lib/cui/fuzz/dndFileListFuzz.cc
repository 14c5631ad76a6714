// Slot 2 and slot 4 items from the guest: an item is read whole or refused with the list
// untouched, and a read list serialises back to the blocks it was read from.
#include <stdint.h>

#include <string>

#include "cuiDnDFileList.h"
#include "fuzzSupport.h"

namespace {

std::string Serialised(const DnDFileList &list, bool local)
{
    DynBuf out;
    DynBuf_Init(&out);
    if (!list.ToCPClipboard(&out, local)) {
        __builtin_trap();
    }
    // The bytes are copied out before the buffer is destroyed, and a null data pointer gives an
    // empty string.
    std::string bytes = out.data == nullptr ? std::string() : std::string(out.data, out.size);
    DynBuf_Destroy(&out);
    return bytes;
}

void CheckFileList(const std::string &item)
{
    DnDFileList list;
    // A known entry and size go in first, so that a refused item which still altered the list
    // shows up in the comparison with these bytes.
    list.AddFile("/host/kept", "kept");
    list.SetFileSize(3);
    const std::string before = Serialised(list, true);
    uint64 size = 0;
    std::string names;
    std::string paths;
    // ReadBlocks sets the expected verdict: FromCPClipboard must accept exactly the items it can
    // read.
    bool whole = DnDFileList::ReadBlocks(item.data(), item.size(), &size, &names, &paths);
    if (list.FromCPClipboard(item.data(), item.size()) != whole) {
        __builtin_trap();
    }
    if (!whole) {
        if (Serialised(list, true) != before) {
            __builtin_trap();
        }
        return;
    }
    // The list writes a NUL after its last name even if the item had none, so "a" is compared as
    // "a\0"; an empty block stays empty.
    if (!names.empty() && names.back() != '\0') {
        names.push_back('\0');
    }
    uint64 againSize = 0;
    std::string againNames;
    std::string againPaths;
    const std::string again = Serialised(list, false);
    if (!DnDFileList::ReadBlocks(again.data(), again.size(), &againSize, &againNames,
                                 &againPaths) ||
        againSize != size || againNames != names || againPaths != paths) {
        __builtin_trap();
    }
    // The verdict is ignored, since names from a guest may be unsafe; the check only has to
    // return.
    for (const std::string &name : list.GetRelPaths()) {
        DnDFileList::IsSafeRelPath(name);
    }
}

void CheckUriList(const std::string &item)
{
    DnDFileList list;
    // Length 13 is the 12 characters of the URI plus its closing NUL.
    list.SetUrisStr(std::string("file:///kept", 13));
    if (!list.FromUriClipboard(item.data(), item.size()) &&
        (list.GetUris().size() != 1 || list.GetUris()[0] != "file:///kept")) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    fuzz::Input input(data, size);
    // The lowest bit of the first byte picks the reader: 3 goes to the URI list, 2 to the file
    // list.
    bool uris = input.Byte() & 1;
    const std::string item = input.Rest();
    if (uris) {
        CheckUriList(item);
    } else {
        CheckFileList(item);
    }
    return 0;
}
