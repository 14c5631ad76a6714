// The files of the guest application cache as a load finds them: the first byte picks the
// file (0 the version file, 1 an ".appinfo", 2 an ".appicon", 3 a ".menudata"), the rest is
// its content, in a current folder unless it is the version file. Nothing may stop the
// program; what a load accepts holds only UTF-8 texts, icons of exactly width * height * 4
// bytes, application entries with their application, and folders no deeper than the bound.
#include <stdint.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cuiFilePath.h"
#include "cuiGuestAppMgr.h"
#include "cuiGuestAppMgrCache.h"
#include "cuiVM.h"
#include "fuzzSupport.h"
#include "unicode.h"
#include "xdrRecords.h"

namespace {

const char kURI[] = "/apps/fuzz";

std::string Folder()
{
    static std::string folder = [] {
        std::filesystem::path dir = std::filesystem::absolute("guestAppCache-folder");
        std::filesystem::create_directories(dir);
        return dir.string();
    }();
    return folder;
}

void Write(const std::string &path, const uint8_t *data, size_t size)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write((const char *)data, size);
}

bool Valid(const utf::string &text)
{
    return Unicode_IsBufferValid(text.c_str(), ssize_t(text.bytes()), STRING_ENCODING_UTF8);
}

void CheckMenu(const cui::GuestAppMgr::LaunchMenu *menu, int depth)
{
    if (depth > GUESTAPP_CACHE_MAX_DEPTH + 1) {
        abort();
    }
    for (const cui::GuestAppMgr::LaunchMenuItem *item : menu->mItems) {
        if (!Valid(item->mData.localName) || !Valid(item->mData.path) ||
            (item->mType == cui::GuestAppMgr::LaunchMenuItem::APPLICATION &&
             item->mApp == nullptr)) {
            abort();
        }
        CheckMenu(item->mSubmenu, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static bool initialised = (Unicode_Init(0, NULL, NULL), true);
    (void)initialised;
    static const cui::FilePathPosix filePath;
    if (size == 0) {
        return 0;
    }
    std::string dir = Folder();
    int kind = data[0] % 4;
    std::ofstream(dir + "/version", std::ios::trunc) << "1";
    const char *names[] = {"version", "f.appinfo", "f.appicon", "f.menudata"};
    Write(dir + "/" + names[kind], data + 1, size - 1);

    cui::VM vm("/vm/#fuzz/");
    cui::GuestAppMgr mgr(&vm);
    switch (kind) {
        case 0:
            cui::VerifyCacheDirectory(dir.c_str(), "version", false, 0, &filePath);
            break;
        case 1:
            if (cui::GuestAppMgrCache_LoadGuestAppInfo(&mgr, kURI, dir.c_str(), "f.appinfo",
                                                       "version", &filePath)) {
                cui::GuestApp *app = mgr.LookupGuestApp(kURI, false);
                if (app == nullptr || !Valid(app->GetName()) || !Valid(app->GetNameAndIconHash())) {
                    abort();
                }
            }
            break;
        case 2: {
            cui::GuestApp::IconList icons;
            if (cui::GuestAppMgrCache_LoadGuestAppIcons(icons, dir.c_str(), "f.appicon", "version",
                                                        &filePath) == icons.empty()) {
                abort();
            }
            for (const cui::GuestApp::Icon &icon : icons) {
                if (icon.width <= 0 || icon.height <= 0 ||
                    uint64(icon.width) * uint64(icon.height) * 4 != icon.data.size()) {
                    abort();
                }
            }
            break;
        }
        default: {
            cui::GuestAppMgr::LaunchMenu menu;
            if (cui::GuestAppMgrCache_LoadMenu(&menu, &mgr, dir.c_str(), "f.menudata", "version",
                                               &filePath)) {
                CheckMenu(&menu, 0);
            }
            break;
        }
    }
    return 0;
}
