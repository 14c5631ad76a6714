// An "open documents" event another program sends the running mounter, as the mounter takes
// the files it names: the input is the flattened event. Nothing may stop the program, and a
// failed read names no files.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appleEvents.h"
#include "dmDiskMounter.h"
#include "fuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    AppleEvent event = {typeNull, nullptr};
    if (AppleEvents_Unflatten(data, size, &event) != noErr) {
        return 0;
    }
    OSErr error = noErr;
    std::vector<std::string> paths = DiskMounterOpenDocumentsPaths(&event, &error);
    if (error != noErr && !paths.empty()) {
        abort();
    }
    AEDisposeDesc(&event);
    return 0;
}
