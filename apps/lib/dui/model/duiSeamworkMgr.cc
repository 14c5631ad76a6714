#include "duiSeamworkMgr.h"

#include "cuiGuestApp.h"
#include "cuiSeamworkWindow.h"
#include "duiGlue.h"
#include "duiVM.h"

namespace dui {

SeamworkMgr::SeamworkMgr(cui::VM *vm, cui::SeamworkCoordinateConverting *converter,
                         DUISeamworkMgr *peer)
    : cui::SeamworkMgr(vm, converter), mPeer(peer)
{
}

cui::SeamworkWindow *SeamworkMgr::CreateSeamworkWindow(uint32)
{
    return nullptr;
}

void SeamworkMgr::OnDisplayModeChanged(uint16, uint16, const VNCDecodePixelFormat &, uint32) {}

void SeamworkMgr::KeyboardShortcut(const std::string &commandID, SEL action,
                                   const std::string &guestAppURI)
{
    const bool forward = commandID == "CycleWindow";
    if (forward || commandID == "CycleWindowReverse") {
        std::list<uint32> windows;  // the application's, topmost first
        for (cui::SeamworkWindow *window : GetWindowsInZOrder()) {
            cui::GuestApp *app = window->GetGuestApp();
            if (app != nullptr && std::string(app->GetURI().c_str()) == guestAppURI) {
                windows.push_back(window->GetWindowId());
            }
        }
        if (windows.size() < 2) {
            return;
        }
        if (forward) {
            RaiseWindows({windows.back()});
        } else {
            windows.pop_front();
            RaiseWindows(windows);
        }
        return;
    }
    SEL shortcut = sel_registerName("onKeyboardShortcut:action:forGuestApp:");
    if (mDelegate == nullptr || !mDelegate->respondsToSelector(shortcut)) {
        return;
    }
    NSInvocation invocation(
        shortcut, {NSArgument::Object(NSString::stringWithUTF8String(commandID.c_str())),
                   NSArgument::Object(NSString::stringWithUTF8String(
                       action != nullptr ? sel_getName(action) : "")),
                   NSArgument::Object(NSString::stringWithUTF8String(guestAppURI.c_str()))});
    invocation.invokeWithTarget(mDelegate);
}

}  // namespace dui

const NSClassInfo &DUISeamworkMgr::Class()
{
    static const NSClassInfo info(
        "DUISeamworkMgr", &NSObject::Class(),
        {{"isOn", "c@:", [](id self, NSInvocation &) {
              return NSArgument::Integer(static_cast<DUISeamworkMgr *>(self)->isOn());
          }}});
    return info;
}

NS_REGISTER_CLASS(DUISeamworkMgr);

DUISeamworkMgr *DUISeamworkMgr::initWithVM(DUIVM *vm)
{
    mAdaptedSeamworkMgr = new dui::SeamworkMgr(vm->adaptedVM(), nullptr, this);
    mAdaptedSeamworkMgr->onChanged.connect(
        DUIMakeKVOChangeSlot(this, *mAdaptedSeamworkMgr, "isOn"));
    return this;
}

DUISeamworkMgr::~DUISeamworkMgr()
{
    delete mAdaptedSeamworkMgr;
}

bool DUISeamworkMgr::on()
{
    return mAdaptedSeamworkMgr->On();
}

void DUISeamworkMgr::off()
{
    mAdaptedSeamworkMgr->Off();
}

bool DUISeamworkMgr::isOn() const
{
    return mAdaptedSeamworkMgr->IsOn();
}

bool DUISeamworkMgr::automaticallyNotifiesObserversForKey(const std::string &key) const
{
    return key != "isOn" && NSObject::automaticallyNotifiesObserversForKey(key);
}
