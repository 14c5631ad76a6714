/*
 * Keeps a settings item's dirty flag and its announcements in step with the editable it works on.
 * Opening, discarding and reloading all end by clearing the flag and announcing the property keys.
 * A reload is triggered by the factory's DUIVMDidInvalidateDevicesNotification, observed from
 * initialization until destruction.
 */
#include "duiVMTransactingProxy.h"

#include "cuiVMEditable.h"
#include "duiVM.h"
#include "foundationNotificationCenter.h"
#include "log.h"

const NSClassInfo &DUIVMTransactingProxy::Class()
{
    static const NSClassInfo info(
        "DUIVMTransactingProxy", &DUIVMItem::Class(),
        {{"reloadCacheNotification:", "v@:@", [](id self, NSInvocation &inv) {
              static_cast<DUIVMTransactingProxy *>(self)->reloadCacheNotification(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}

DUIVMTransactingProxy *DUIVMTransactingProxy::initWithEditableFactory(DUIVM *factory)
{
    setEditableFactory(factory);
    NSNotificationCenter::defaultCenter()->addObserver(
        this, sel_registerName("reloadCacheNotification:"), DUIVMDidInvalidateDevicesNotification,
        factory);
    return this;
}

DUIVMTransactingProxy::~DUIVMTransactingProxy()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this);
}

DUIVMEditingItem::ReentranceFlags &DUIVMTransactingProxy::reentranceFlags()
{
    // One set of flags serves all instances that use this override, so while one item is closing,
    // discard on another returns without doing anything.
    static ReentranceFlags flags;
    return flags;
}

void DUIVMTransactingProxy::setIsDirty(bool isDirty)
{
    if (dirty == isDirty) {
        return;
    }
    willChangeValueForKey("dirty");
    dirty = isDirty;
    didChangeValueForKey("dirty");
}

void DUIVMTransactingProxy::discard()
{
    ReentranceFlags &flags = reentranceFlags();
    if (mEditable == nullptr || flags.closing) {
        return;
    }
    flags.closing = true;
    // The hook needs the editable, so it runs before dropEditable; editableDidClose follows once
    // it has been dropped.
    editableWillClose(mEditable);
    dropEditable();
    editableDidClose();
    flags.closing = false;
}

void DUIVMTransactingProxy::editableDidOpen(cui::VMEditable *)
{
    setIsDirty(false);
    sendKVONotifications();
}

void DUIVMTransactingProxy::editableDidClose()
{
    setIsDirty(false);
    sendKVONotifications();
}

void DUIVMTransactingProxy::reloadCacheNotification(NSNotification *)
{
    reloadCachedData();
}

void DUIVMTransactingProxy::reloadCachedData()
{
    if (mEditable != nullptr) {
        try {
            mEditable->Load();
        } catch (const cui::Error &error) {
            Warning("DUIVMTransactingProxy: the settings could not be read again: %s\n",
                    error.what());
        }
    }
    // Called for its effects only: it clears the dirty flag and announces the keys, also after a
    // failed read. The editable itself stays open.
    editableDidClose();
}
