// State records are read back by every process of the engine: any record file gives a handle
// or the engine's error, never a crash.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuseMountInt.h"
#include "fuzzSupport.h"

namespace {

const uint64 kId = 42;

// A private host root for the whole run, with its state folder.
const char *RecordPath()
{
    static std::string path = [] {
        char root[] = "/tmp/fuseMountFuzzXXXXXX";
        if (mkdtemp(root) == NULL) {
            abort();
        }
        setenv("OMBRIX_ROOT", root, 1);
        char *dir = FuseMountStateDir();
        std::string cmd = std::string("mkdir -p '") + dir + "'";
        if (system(cmd.c_str()) != 0) {
            abort();
        }
        free(dir);
        char *record = FuseMountRecordPath(kId);
        std::string p = record;
        free(record);
        return p;
    }();
    return path.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (!fuzz::WriteFile(RecordPath(), data, size)) {
        return 0;
    }
    FuseDiskHandle *handle = NULL;
    if (FuseMountLoadRecord(kId, &handle) == FUSEMOUNT_SUCCESS) {
        FuseMountFreeHandle(handle);
    }
    return 0;
}
