// Settings items: the observable objects through which the settings windows read and edit a
// VM. Every item is also a transaction: edits go to a private editable copy of the VM's
// configuration and take effect when the item commits it. A setter brackets its change with
// startAutocommit/endAutocommit, so the outermost end commits once; DUISetAutocommitDisabled
// holds every commit of the library while its counter is above 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "duiAdaptationTracker.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationValues.h"

class DUIVM;
class NSError;

namespace cui {
class VMEditable;
}

extern const char *const DUIVMItemTransactingErrorDomain;

class DUIVMItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Abstract: every concrete item answers these.
    virtual NSString *key();
    virtual NSString *name();
    virtual NSString *objectType();
    virtual void setAlwaysConnected(bool on);

    virtual bool alwaysConnected() { return true; }
    virtual bool isConnected() { return true; }
    virtual bool isDisconnectable() { return false; }
    virtual bool isNew() { return false; }
    virtual bool isRemovable() { return false; }
    virtual bool startConnected() { return true; }
    virtual NSString *imageName() { return nullptr; }
    virtual NSString *statusBarImageName() { return nullptr; }
    // The object that commits this item's edits.
    virtual DUIVMItem *transaction() { return this; }
    bool modifiable() const { return mModifiable; }
    void setModifiable(bool on);

    // The keys validate examines.
    static const std::vector<std::string> &properties();
    virtual bool isEditableProperty(const std::string &key);
    // Also answers "@isEditable.<key>" (a BOOL NSNumber) and "@isEditable.<key>.<rest>" (the
    // object at key asked for "@isEditable.<rest>").
    virtual id valueForKeyPath(const std::string &keyPath);

    // The transaction.
    virtual bool isDirty() { return false; }
    // Runs "validate<Key>:" for each key of properties the item answers; errors are appended
    // to *errors (made when nil) and the answer is NO.
    virtual bool validate(NSMutableArray **errors);
    virtual bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                                  NSMutableDictionary *contextInfo);
    virtual void discard();
    virtual void setDisableAutocommit(bool) {}

protected:
    DUIVMItem() = default;
    ~DUIVMItem() override = default;

private:
    bool mModifiable = true;
};

// YES adds 1 to the library-wide counter, NO takes 1 away. No item commits while it is above 0.
void DUISetAutocommitDisabled(bool disabled);
// Validates and commits the item's transaction when it is dirty and autocommit is not held.
void DUIVMItemAutocommit(DUIVMItem *item);
// A modal alert listing the errors.
void DUIVMItemShowAutocommitErrors(NSArray *errors);

// The callback object of one autocommit; it owns itself until one of its callbacks.
class DUIVMAutocommitTarget : public NSObject, public DUITrackable {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIVMAutocommitTarget() = default;
    DUIVMAutocommitTarget *initWithID(int sequence)
    {
        commitID = sequence;
        return this;
    }
    void onAutocommitDone(id contextInfo);
    void onAutocommitAbort(id contextInfo);
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;

protected:
    ~DUIVMAutocommitTarget() override;

private:
    DUITrackableProxySlot trackableProxyImpl;
    int commitID = 0;
};

// The editing core shared by the VM-wide items and the device items: one editable opened on
// demand from the factory, the open, commit and close template messages around it, and the
// item's own autocommit counter. Each hierarchy keeps its own re-entrance flags.
class DUIVMEditingItem : public DUIVMItem, public DUITrackable, public DUIAdaptor {
public:
    struct ReentranceFlags {
        bool opening = false;
        bool closing = false;
        bool committing = false;
    };

    // The open editable, opened when needed with the template messages; null when none can
    // be made or while another item of the hierarchy is opening.
    cui::VMEditable *editable();
    cui::VMEditable *editableWithoutNotifying();
    bool isEditableLoaded() const { return mEditable != nullptr; }
    DUIVM *editableFactory() const { return mFactory.get(); }
    // The power state the editable recorded at load (1 on, 2 off, 3 suspended), opening it
    // when needed; 0 without one.
    int recordedPowerState();

    bool commitWithTarget(id target, SEL doneSelector, SEL abortSelector,
                          NSMutableDictionary *contextInfo) override;
    void setDisableAutocommit(bool disable) override;
    void startAutocommit();
    void endAutocommit();
    void autocommit();

    // Template messages.
    virtual void editableWillOpen() {}
    virtual void editableDidOpen(cui::VMEditable *) {}
    virtual void editableWillCommit(cui::VMEditable *) {}
    virtual void editableDidCommit(cui::VMEditable *) {}
    virtual void editableFailedCommit(cui::VMEditable *editable, NSError *error);
    virtual void editableWillClose(cui::VMEditable *) {}
    virtual void editableDidClose() {}

    bool adaptationIsValid() const override { return mEditable != nullptr; }
    // The editable died under the item: forget it without deleting it.
    void invalidateAdaptation() override;
    DUITrackableProxy *trackableProxy() override;
    void invalidateTrackableProxy() override;
    Tracker *tracker() const { return mTracker; }

protected:
    DUIVMEditingItem();
    ~DUIVMEditingItem() override;
    // Retains the factory the item asks for editables.
    void setEditableFactory(DUIVM *factory);
    virtual ReentranceFlags &reentranceFlags() = 0;
    virtual const char *commitErrorDomain() const = 0;
    // What the done slot does between editableDidCommit and the done selector.
    virtual void closeAfterCommit() { discard(); }
    // Takes the editable out of the item and deletes it, with its tracker.
    void dropEditable();
    // A save of the open editable is in flight: it holds changes not in the VM yet.
    bool isSaving() const;
    // Announces each key, will then did.
    void announce(const std::vector<std::string> &keys);

    cui::VMEditable *mEditable = nullptr;
    Tracker *mTracker = nullptr;

private:
    struct PendingCommit;
    struct QueuedCommit {
        std::shared_ptr<PendingCommit> pending;
        SEL doneSelector;
        SEL abortSelector;
    };
    using CommitBatch = std::vector<QueuedCommit>;
    // Saves the editable once for every commit of the batch.
    void startSave(CommitBatch batch);
    void onSaveDone(const CommitBatch &batch);
    void onSaveAborted(const cui::Error &error, const CommitBatch &batch);

    NSHolder<DUIVM> mFactory;
    // Each editable the item opens gets a new serial; a save in flight remembers the serial
    // of the editable it saves, 0 when none is.
    uint64_t mEditableSerial = 0;
    uint64_t mSavingSerial = 0;
    // Commits asked for while a save of the same editable was in flight: one save after it
    // ends carries them all (the host services take one save of a configuration at a time).
    std::vector<QueuedCommit> mQueuedCommits;
    int disableAutocommitCount = 0;
    DUITrackableProxySlot trackableProxyImpl;
};
