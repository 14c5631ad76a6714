// Marker files from install media. The input is a list of files, each a choice byte (which
// marker) and its content up to a zero byte; they are written into a folder that is then
// recognised as a mounted disc.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "file.h"
#include "fuzzSupport.h"
#include "guessGuest.h"

namespace {

const char kRoot[] = "fuzz-media";

const char *const kMarkers[] = {
    "I386/TXTSETUP.SIF",
    "sources/product.ini",
    "sources/idwbinfo.txt",
    "sources/lang.ini",
    "sources/ei.cfg",
    ".discinfo",
    "RELEASE-NOTES",
    "VERSION",
    "i586/product.id",
    ".disk/info",
    "content",
    "media.1/products",
    "README",
    "RELNOTES.TXT",
    "packages.xml",
    "README.txt",
    "Install Mac OS X Server.app/Contents/version.plist",
    "isolinux/isolinux.cfg",
};
const size_t kMarkerCount = sizeof kMarkers / sizeof kMarkers[0];

bool Write(const std::string &rel, const std::string &content)
{
    std::string path = std::string(kRoot) + "/" + rel;
    size_t cut = path.rfind('/');
    File_CreateDirectoryHierarchy(path.substr(0, cut).c_str());
    return fuzz::WriteFile(path.c_str(), (const uint8_t *)content.data(), content.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    File_DeleteDirectoryTree(kRoot);
    File_CreateDirectory(kRoot);
    fuzz::Input input(data, size);
    for (int n = 0; n < 8 && input.Left() > 0; n++) {
        const char *marker = kMarkers[input.Byte() % kMarkerCount];
        Write(marker, input.Piece());
    }
    GuessGuestInfo info;
    if (GuessGuest_FromMedia(kRoot, GUESS_MEDIA_DIRECTORY, &info) == GUESS_MATCHED) {
        char *text = GuessGuest_GetDescription(info.guestKey, &info);
        free(text);
    }
    return 0;
}
