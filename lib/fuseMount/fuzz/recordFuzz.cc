// State records are read back by every process of the engine: any record file gives a handle
// or the engine's error, never a crash, and so do the holders it lists.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "file.h"
#include "fuseMountInt.h"
#include "fuzzSupport.h"
#include "msg.h"

namespace {

const uint64 kId = 42;

// The record's path below the run's host root, with its state folder made.
const char *RecordPath()
{
    static std::string path = [] {
        char root[] = "fuseMountFuzzXXXXXX";  // relative: the run's private folder
        char *real = mkdtemp(root) != NULL ? realpath(root, NULL) : NULL;
        if (real == NULL) {
            abort();
        }
        setenv("OMBRIX_ROOT", real, 1);
        free(real);
        char *dir = FuseMountStateDir();
        if (!File_CreateDirectoryHierarchy(dir)) {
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
        // The holders listed are judged and the gone ones given up, as the clean-up does.
        FuseMountDropGoneHolders(handle);
        FuseMountFreeHandle(handle);
    }
    // The messages the record's reader appended are dropped, else every input keeps them and
    // costs a leak scan.
    Msg_Reset(FALSE);
    return 0;
}
