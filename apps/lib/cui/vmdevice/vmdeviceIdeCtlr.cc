#include "vmdeviceIdeCtlr.h"

#include "cuiText.h"

namespace cui {
namespace vmdevice {

IDECtlr::IDECtlr(DeviceMgr *deviceMgr) : Controller(deviceMgr, BUS_IDE, TYPE_IDE_DEV, "ide") {}

IDECtlr::IDECtlr(const IDECtlr &other) : sigc::trackable(), Controller(other) {}

IDECtlr::~IDECtlr() = default;

void IDECtlr::ResetDefaultName()
{
    SetDefaultName(
        Format(GetLocalString("@&!*@*@(msg.cui.vmdevice.IDECtlr.name)IDE Controller %d").c_str(),
               GetNumber()));
}

Device::Type IDECtlr::GetType() const
{
    return TYPE_IDE_CTLR;
}

utf::string IDECtlr::GetSummary()
{
    return "XXX";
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
