#include "cuiGuestOSTableQOR.h"

#include "cuiHost.h"
#include "cuiText.h"
#include "vm_assert.h"

namespace cui {

void GuestOSTableQOR::Load(const AbortSlot &abort, const DoneSlot &done)
{
    mConfigOption = GetHost()->GetServiceObject();
    if (!mConfigOption) {
        abort(false, Error(GetLocalString("@&!*@*@(msg.cui.host.configOptionsLoadFailed)Unable to "
                                          "load the default config options from the server")));
        return;
    }
    done();
}

void GuestOSTableQOR::GetVMMaxMemory(int, const MaxMemorySlot &, const AbortSlot &)
{
    NOT_IMPLEMENTED();
}
GuestOSInfo GuestOSTableQOR::GetGuestOSByKey(const utf::string &, int)
{
    NOT_IMPLEMENTED();
}
GuestOSInfo GuestOSTableQOR::GetGuestOSByName(const utf::string &, int)
{
    NOT_IMPLEMENTED();
}
std::vector<GuestOSInfo> GuestOSTableQOR::GetSupportedGuestOSes(bool, int)
{
    NOT_IMPLEMENTED();
}
std::vector<GuestOSInfo> GuestOSTableQOR::GetSupportedGuestOSesOfFamily(const utf::string &, bool,
                                                                        int)
{
    NOT_IMPLEMENTED();
}
GuestOSFamilyInfo GuestOSTableQOR::GetFamilyByKey(const utf::string &, int)
{
    NOT_IMPLEMENTED();
}
GuestOSFamilyInfo GuestOSTableQOR::GetFamilyByName(const utf::string &, int)
{
    NOT_IMPLEMENTED();
}
std::vector<GuestOSFamilyInfo> GuestOSTableQOR::GetFamilies(int)
{
    NOT_IMPLEMENTED();
}
utf::string GuestOSTableQOR::GetDefaultFamily(int)
{
    NOT_IMPLEMENTED();
}

}  // namespace cui
