// An entry of the user's process table and its front-process record as another process of
// the user may have left them: read, walked and asked for, never trusted.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "carbonProcesses.h"
#include "fuzzSupport.h"
#include "locations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    static const std::string runtime = fuzz::ScratchFolder();
    static const bool env = setenv("OMBRIX_ROOT", runtime.c_str(), 1) == 0;
    (void)env;
    ProcessSerialNumber self;
    if (GetCurrentProcess(&self) != noErr) {
        abort();
    }
    // The entry's name is made by the table itself, so that the reader finds it.
    if (Carbon_RegisterApplication(0, "com.example.fuzz", "/Applications/Fuzz.app", false, false) !=
        noErr) {
        abort();
    }
    static const std::string folder = [] {
        char *scope = Location_UserScope(TRUE);
        std::string table = std::string(scope != NULL ? scope : "/nonexistent") + "/ombrix-processes";
        free(scope);
        return table;
    }();
    std::string entry =
        folder + "/" + std::to_string(self.lowLongOfPSN) + "-" + std::to_string(self.highLongOfPSN);
    size_t half = size / 2;
    if (!fuzz::WriteFile(entry.c_str(), data, half) ||
        !fuzz::WriteFile((folder + "/front").c_str(), data + half, size - half)) {
        abort();
    }
    ProcessApplicationInfo info;
    if (Carbon_GetProcessInformation(&self, &info) != noErr || info.pid != getpid()) {
        abort();
    }
    ProcessSerialNumber psn = {0, 0};
    int walked = 0;
    while (GetNextProcess(&psn) == noErr && walked++ < 16) {
    }
    ProcessSerialNumber front;
    (void)GetFrontProcess(&front);
    return 0;
}
