// Image bytes from outside: the input is an image from sector 16 on (the system area before
// it is zeros). Every naming is opened; the tree is listed, every file read, and the whole
// image extracted into a private folder that must hold everything written.
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

#include <string>

#include "file.h"
#include "fuzzSupport.h"
#include "iso9660.h"

namespace {

const char kImage[] = "fuzz-image.iso";
const char kOut[] = "fuzz-out";

bool WriteImage(const uint8_t *data, size_t size)
{
    FILE *file = fopen(kImage, "wb");
    if (file == NULL) {
        return false;
    }
    bool ok = fseek(file, 16 * ISO9660_SECTOR_SIZE, SEEK_SET) == 0 &&
              fwrite(data, 1, size, file) == size;
    return fclose(file) == 0 && ok;
}

void Walk(Iso9660Handle *h, const std::string &path, int depth)
{
    Iso9660Dir *dir;
    if (depth > 8 || Iso9660_OpenDir(h, path.c_str(), &dir) != ISO9660_OK) {
        return;
    }
    Iso9660DirEntry entry;
    for (int n = 0; n < 256 && Iso9660_ReadDir(h, dir, &entry) == ISO9660_OK; n++) {
        std::string name = entry.name;
        if (name == "." || name == "..") {
            continue;
        }
        if (entry.isDir) {
            Walk(h, path + "/" + name, depth + 1);
            continue;
        }
        Iso9660File *file;
        if (Iso9660_OpenFile(h, &entry, &file) == ISO9660_OK) {
            uint8_t buf[4096];
            uint32 len = sizeof buf;
            Iso9660_ReadFile(h, file, buf, &len);
            Iso9660_CloseFile(h, file);
        }
    }
    Iso9660_RewindDir(h, dir);
    Iso9660_CloseDir(h, dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size > 64 * ISO9660_SECTOR_SIZE || !WriteImage(data, size)) {
        return 0;
    }
    uint32 mask = 0;
    Iso9660_Probe(kImage, &mask);
    for (uint32 features = 1; features <= 4; features <<= 1) {
        Iso9660Handle *h;
        if (!(mask & features) || Iso9660_Open(kImage, features, 0, &h) != ISO9660_OK) {
            continue;
        }
        Walk(h, "", 0);
        if (features == ISO9660_FEATURE_ROCKRIDGE) {
            mkdir(kOut, 0700);
            Iso9660_Extract(h, NULL, kOut);
            File_DeleteDirectoryTree(kOut);
        }
        Iso9660_Close(h);
    }
    return 0;
}
