#include "vmdeviceIdeCtlr.h"

#include "cuiText.h"

namespace cui {
namespace vmdevice {

IDECtlr::IDECtlr(DeviceMgr *deviceMgr) : Controller(deviceMgr) {}

IDECtlr::IDECtlr(const IDECtlr &other) : sigc::trackable(), Controller(other) {}

IDECtlr::~IDECtlr() = default;

void IDECtlr::ResetDefaultName()
{
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.IDECtlr.name)IDE Controller %d").c_str(),
               GetIndex() + 1));
}

void IDECtlr::Load(dudo::Ctx, const utf::string &) {}

void IDECtlr::Save(dudo::Ctx, const utf::string &) {}

void IDECtlr::LoadQOR(const RemoteObject &) {}

void IDECtlr::SaveQOR(RemoteObjectList &) {}

Device::Type IDECtlr::GetType() const
{
    return TYPE_IDE_CTLR;
}

utf::string IDECtlr::GetSummary()
{
    return utf::string();
}

Device *IDECtlr::Clone(Controller *) const
{
    return new IDECtlr(*this);
}

utf::string IDECtlr::GetTypeKey() const
{
    return "ideCtlr";
}
}  // namespace vmdevice
}  // namespace cui
