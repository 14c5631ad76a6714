// Whether the VM process reports the VM as paused.
#include "castrelProperties.h"
#include "cuiVM.h"
#include "log.h"

namespace cui {

namespace {

const int kVMStateFlagsProperty = 129;
const int32 kPausedFlag = 512;

}  // namespace

bool VM::GetIsPaused()
{
    if (mHandle.Get() == 0) {
        return false;
    }
    int32 flags = 0;
    QuibError err = Quib_GetProperties(mHandle.Get(), kVMStateFlagsProperty, &flags, 0);
    if (err != QUIB_OK) {
        Log("%s: Castrel error, %s\n", "GetIsPaused", Quib_GetErrorText(err, nullptr));
        return false;
    }
    return (flags & kPausedFlag) != 0;
}

}  // namespace cui
