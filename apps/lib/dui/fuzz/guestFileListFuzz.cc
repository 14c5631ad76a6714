// A guest drag's file list item as the host reads it for a promised-files drag: the names
// come in list order exactly when the item reads whole; the promised types are the distinct
// name extensions ("" for none and for "rtf"), none for an empty or unreadable list; the total
// size reads 0 unless the item reads. Never a crash.
#include <stdint.h>
#include <stdlib.h>

#include <set>
#include <string>

#include "cuiDnDFileList.h"
#include "duiDnD.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    DnDFileList reference;
    const bool readable = reference.FromCPClipboard(data, size);
    const auto names = DUIDnD::fileListFromClipboardData(data, size);
    const auto types = DUIDnD::fileExtensionsFromClipboardData(data, size);
    const uint64 total = DUIDnD::fileSizeFromClipboardData(data, size);
    if (names.has_value() != readable || (!readable && (types || total != 0))) {
        abort();
    }
    if (!readable) {
        return 0;
    }
    if (*names != reference.GetRelPaths() || total != reference.GetFileSize() ||
        types.has_value() == names->empty()) {
        abort();
    }
    if (!types) {
        return 0;
    }
    std::set<std::string> expected;
    for (const std::string &name : *names) {
        const size_t dot = name.rfind('.');
        const std::string type = dot == std::string::npos ? "" : name.substr(dot + 1);
        expected.insert(type == "rtf" ? "" : type);
    }
    if (std::set<std::string>(types->begin(), types->end()) != expected ||
        types->size() != expected.size()) {
        abort();
    }
    return 0;
}
