// Whether the running build's user accepted an application's licence agreement.
#include "cuiPrefs.h"

#include "productState.h"
#include "vm_assert.h"

namespace cui {

// A record of another build does not count.
bool Prefs::IsEulaAccepted(const utf::string &appName) const
{
    const int build = static_cast<int>(ProductState_GetBuildNumber());
    try {
        for (dudo::ChildIterator it(mCtx, "val/vmui/eula/#/"); it.IsValid(); ++it) {
            const utf::string element = *it;
            if (ReadBool((element + "present/").c_str(), false) &&
                ReadText((element + "appName/").c_str()) == appName &&
                ReadInt((element + "buildNumber/").c_str(), 0) == build) {
                return true;
            }
        }
    } catch (const dudo::Error &) {
        NOT_IMPLEMENTED();
    }
    return false;
}

}  // namespace cui
