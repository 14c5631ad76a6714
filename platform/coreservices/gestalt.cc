/*
 * Answers the three version selectors from process-wide atomics, which the test setter replaces
 * and the reset puts back to their initial values. A replaced version stays in force for later
 * callers until it is reset.
 */
#include "gestalt.h"

#include <atomic>

namespace {
std::atomic<int32> versionParts[3] = {10, 6, 0};
std::atomic<bool> versionReadable{true};
}  // namespace

OSErr Gestalt(OSType selector, int32 *response)
{
    int index = selector == gestaltSystemVersionMajor    ? 0
                : selector == gestaltSystemVersionMinor  ? 1
                : selector == gestaltSystemVersionBugFix ? 2
                                                         : -1;
    // On this path response is not written, so callers must check the result before using it.
    if (index < 0 || !versionReadable || response == NULL) {
        return gestaltUndefSelectorErr;
    }
    *response = versionParts[index];
    return noErr;
}

void Gestalt_SetTestSystemVersion(int32 major, int32 minor, int32 bugFix, Bool readable)
{
    versionParts[0] = major;
    versionParts[1] = minor;
    versionParts[2] = bugFix;
    versionReadable = readable;
}

void Gestalt_ResetTestSystemVersion(void)
{
    Gestalt_SetTestSystemVersion(10, 6, 0, TRUE);
}
