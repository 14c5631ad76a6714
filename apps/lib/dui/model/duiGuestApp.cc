#include "duiGuestApp.h"

#include "log.h"

namespace dui {

void GuestApp::RemoveUse()
{
    if (mUseCount == 0) {
        Warning("%s: %s has no use to remove\n", "RemoveUse", GetURI().c_str());
        return;
    }
    mUseCount--;
}

}  // namespace dui
