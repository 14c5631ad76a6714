// The automatic-snapshot settings item: whether the VM takes snapshots by itself, how often,
// how many it keeps, the disk space they need and a description of its rolling tiers. It
// keeps no copy: each read loads a fresh editable copy of the configuration and each write
// saves one. Observers hear "enabled", "frequency" and "maximum" whenever the VM's rolling
// tiers change, wherever the change came from.
#pragma once

#include <sigc++/sigc++.h>

#include "duiTrackableProxy.h"
#include "duiVMItem.h"

class DUIVMAutosaveSnapshots : public DUIVMItem, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMAutosaveSnapshots() = default;
    // Retains the factory.
    DUIVMAutosaveSnapshots *initWithEditableFactory(DUIVM *factory);

    NSString *key() override;
    NSString *name() override;
    NSString *objectType() override;

    // NO, 0 or nil while no editable can be made.
    bool isEnabled();
    int frequency();
    int maximum();
    // The memory of the VM times the snapshots kept; 0 when nothing is kept or the VM has no
    // memory list.
    uint64 minimumMB();
    // One line per rolling tier.
    NSString *tiersDescription();
    void setEnabled(bool enabled);
    void setFrequency(int frequency);
    void setMaximum(int maximum);

    bool isEditableProperty(const std::string &key) override;
    NSString *warnings();

    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    bool automaticallyNotifiesObserversForKey(const std::string &key) const override;

protected:
    ~DUIVMAutosaveSnapshots() override;

private:
    void connectSnapWardenSnapshotListeners();
    void disconnectSnapWardenSnapshotListeners();
    void commitEditable(cui::VMEditable *editable);
    void refresh();
    // Loads a fresh editable, hands it to read and deletes it; false without one.
    template <typename Read>
    bool withLoadedEditable(Read read);
    template <typename Change>
    void edit(Change change);

    NSHolder<DUIVM> editableFactory;
    DUITrackableProxySlot trackableProxyImpl;
    sigc::connection *enabledConnection = nullptr;
    sigc::connection *frequencyConnection = nullptr;
    sigc::connection *maximumConnection = nullptr;
};
