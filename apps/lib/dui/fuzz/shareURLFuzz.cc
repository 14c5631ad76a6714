// Share URLs from the guest, read against real folders: a shared folder with a link out of it,
// a link inside it and a link to its parent, and a sibling whose name begins with the shared
// folder's. Every URL gives nothing or a resolved path inside the shared folder, and such a
// path gives back a URL that names it again.
//
// Input: the URL's bytes.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "duiVMSharedFolders.h"
#include "fuzzSupport.h"

namespace {

const size_t kMaxInput = 64 * 1024 + 16;

std::string Folders()
{
    static std::string base = [] {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::path root = fs::absolute("shareURL-folders");
        fs::create_directories(root / "Work" / "sub", ignored);
        fs::create_directories(root / "Workshop", ignored);
        fs::create_directories(root / "Outside", ignored);
        fs::create_symlink(root / "Outside", root / "Work" / "out", ignored);
        fs::create_symlink("sub", root / "Work" / "inner", ignored);
        fs::create_symlink("..", root / "Work" / "sub" / "up", ignored);
        return fs::canonical(root).string();
    }();
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size > kMaxInput) {
        return 0;
    }
    const std::string work = Folders() + "/Work";
    auto folderOf = [&work](const std::string &name) -> std::optional<std::string> {
        if (name == "Work" || name == "W/?") {
            return work;
        }
        return std::nullopt;
    };
    std::string url(reinterpret_cast<const char *>(data), size);
    std::optional<std::string> path = DUIPathFromShareURL(url, folderOf);
    if (!path) {
        return 0;
    }
    if (!DUIPathIsInsideFolder(*path, work)) {
        abort();
    }
    std::optional<std::string> again = DUIShareURLFromPath(*path, "Work", work);
    if (!again || DUIPathFromShareURL(*again, folderOf) != path) {
        abort();
    }
    return 0;
}
