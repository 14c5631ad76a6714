// Compressed metadata as a repository serves it, inflated by the decompression job.
#include <string>

#include "cdsChecksum.h"
#include "cdsClientInt.h"
#include "fuzzSupport.h"

namespace {

// The job's one registered callback and its argument, kept by AddFd for the loop below to call.
CdsFdCallback readable;
void *readableData;
bool ended;

Bool AddFd(int, int, Bool, CdsFdCallback callback, void *data)
{
    readable = callback;
    readableData = data;
    return TRUE;
}

void RemoveFd(int, int, Bool, CdsFdCallback, void *) { readable = NULL; }

void Hook(CdsGunzip *job, int kind, int, void *)
{
    // Any kind but STARTED is taken as the end: the job is freed here, and ended keeps the loop
    // from calling into it again.
    if (kind != CDS_GUNZIP_STARTED) {
        CdsGunzip_Free(job);
        ended = true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    cdsClientTestLimits.gunzipBytes = 1 << 20;
    std::string in = fuzz::ScratchFolder() + "/in.gz";
    std::string out = fuzz::ScratchFolder() + "/out";
    if (!fuzz::WriteFile(in.c_str(), data, size)) {
        return 0;
    }
    CdsClient client = {};
    client.addFd = AddFd;
    client.removeFd = RemoveFd;
    // Reset before the start because the flag survives from the previous input, and a hook call
    // during the start must still count.
    ended = false;
    if (CdsGunzip_Start(&client, in.c_str(), fopen(out.c_str(), "wb"), Hook, NULL) == NULL) {
        return 0;
    }
    while (!ended) {
        readable(readableData);
    }
    return 0;
}
