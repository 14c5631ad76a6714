// Share URIs from the guest side, mapped to host paths over real folders: an enabled, readable
// share with links out of it and inside it, a disabled share and an unreadable one. Every URI
// gives "" or a path that, links resolved, lies strictly inside the enabled share.
//
// Input: the URI's bytes.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "cuiSharedFolderMgr.h"
#include "cuiTestDb.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "unicode.h"

namespace {

const std::string kVM = "/vm/#abc/";

// The folders, made once per process below the run's folder.
std::string Folders()
{
    static std::string base = [] {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::path root = fs::absolute("shareURI-folders");
        fs::create_directories(root / "Work" / "sub", ignored);
        fs::create_directories(root / "Outside", ignored);
        fs::create_directories(root / "Off", ignored);
        fs::create_directories(root / "Mute", ignored);
        fs::create_symlink(root / "Outside", root / "Work" / "out", ignored);
        fs::create_symlink(root / "Outside" / "new", root / "Work" / "dangling", ignored);
        fs::create_symlink("sub", root / "Work" / "inner", ignored);
        fs::create_symlink("..", root / "Work" / "sub" / "up", ignored);
        return fs::canonical(root).string();
    }();
    return base;
}

void Publish(ombrix::test::CuiTestDb &db, int index, const std::string &name,
             const std::string &path, bool enabled, bool read)
{
    std::string e = kVM + "rux/cfgState/val/sharedFolder/#" + std::to_string(index) + "/";
    db.Set(e + "present", "1");
    db.Set(e + "guestName", name);
    db.Set(e + "hostPath", path);
    db.Set(e + "enabled", enabled ? "1" : "0");
    db.Set(e + "readAccess", read ? "1" : "0");
    db.Set(e + "writeAccess", "1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    std::string base = Folders();
    std::string share = base + "/Work";
    // The folders do not change between inputs: one database and manager serve them all.
    static ombrix::test::CuiTestDb *db = [&] {
        auto *made = new ombrix::test::CuiTestDb();
        Publish(*made, 0, "Work Files", share, true, true);
        Publish(*made, 1, "Off", base + "/Off", false, true);
        Publish(*made, 2, "Mute", base + "/Mute", true, false);
        Publish(*made, 3, "W", share, true, true);
        return made;
    }();
    static cui::VM *vm = new cui::VM(kVM.c_str());
    static cui::SharedFolderMgr *mgr = new cui::SharedFolderMgr(vm);
    (void)db;
    std::string uri(reinterpret_cast<const char *>(data), size);
    std::string path = mgr->GetHostPathFromURI(uri.c_str()).c_str();
    if (path.empty()) {
        return 0;
    }
    std::error_code error;
    std::string resolved = std::filesystem::weakly_canonical(path, error).string();
    if (error || resolved.compare(0, share.size() + 1, share + "/") != 0 ||
        resolved.size() <= share.size() + 1) {
        abort();
    }
    return 0;
}
