// A component archive as a repository serves it, extracted by the ustar reader.
#include <string>

#include "cdsPayload.h"
#include "cdsTar.h"
#include "fuzzSupport.h"

namespace {

CdsFdCallback readable;
void *readableData;
bool ended;

// Remembers one callback only: a second registration would overwrite the first.
Bool AddFd(int, int, Bool, CdsFdCallback callback, void *data)
{
    readable = callback;
    readableData = data;
    return TRUE;
}

void RemoveFd(int, int, Bool, CdsFdCallback, void *) { readable = NULL; }

int Hook(CdsTar *job, int kind, int, void *)
{
    if (kind == CDS_TAR_FINISHED || kind == CDS_TAR_FAILED) {
        // The job is freed inside its own last event; ended then stops the loop, and nothing may
        // use the job after that.
        CdsTar_Free(job);
        ended = true;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    std::string in = fuzz::ScratchFolder() + "/in.tar";
    std::string out = fuzz::ScratchFolder() + "/out";
    if (!fuzz::WriteFile(in.c_str(), data, size)) {
        return 0;
    }
    // Files extracted from the previous input must not affect this one.
    CdsUtil_RemoveDirectory(out.c_str(), TRUE);
    g_mkdir_with_parents(out.c_str(), 0700);
    CdsClient client = {};
    client.addFd = AddFd;
    client.removeFd = RemoveFd;
    ended = false;
    if (CdsTar_Start(&client, in.c_str(), out.c_str(), Hook, NULL) == NULL) {
        return 0;
    }
    // Calls the callback directly, without polling. RemoveFd clears readable, so the job must
    // report its end before the loop comes round again.
    while (!ended) {
        readable(readableData);
    }
    return 0;
}
