// A settings item that edits a VM's configuration without standing for one device: it owns at
// most one editable, closes it after each successful commit and keeps it open and dirty after
// a failed one, so the user can correct the values and commit again.
#pragma once

#include "duiVMItem.h"

class NSNotification;

class DUIVMTransactingProxy : public DUIVMEditingItem {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMTransactingProxy() = default;
    // Retains the factory and observes its DUIVMDidInvalidateDevicesNotification.
    DUIVMTransactingProxy *initWithEditableFactory(DUIVM *factory);

    bool isDirty() override { return dirty; }
    void setIsDirty(bool isDirty);
    void discard() override;

    // The keys announced by hand on every open, reload and close; none in the base.
    virtual std::vector<std::string> propertyKeys() { return {}; }
    void sendKVONotifications() { announce(propertyKeys()); }
    virtual NSString *warnings() { return nullptr; }

    void editableDidOpen(cui::VMEditable *editable) override;
    void editableDidClose() override;

    void reloadCacheNotification(NSNotification *notification);
    // Reads the stored configuration again into an open editable, then re-announces.
    void reloadCachedData();

protected:
    ~DUIVMTransactingProxy() override;
    ReentranceFlags &reentranceFlags() override;
    const char *commitErrorDomain() const override { return DUIVMItemTransactingErrorDomain; }

private:
    bool dirty = false;
};
