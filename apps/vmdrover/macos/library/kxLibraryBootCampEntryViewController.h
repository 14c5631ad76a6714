// The entry view of a Boot Camp partition: the ordinary entry view whose buttons follow the
// partition's state and the entry's commands, and whose deletion first keeps the partition's
// disk out of the library until a new search. Main thread only.
#pragma once

#include <string>

#include "kxLibraryEntryViewController.h"

class KXLibraryBootCampEntry;

class KXLibraryBootCampEntryViewController : public KXLibraryEntryViewController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    void deleteEntry(bool moveToTrash) override;

    bool hasBootCampVMBundle() const;
    // No command pending, no import, no authorization or dialog open, and the VM not being
    // powered on (without a document: no helper VM active).
    bool canPerformVMActions() const;
    bool isPowerOnEnabled() override;
    bool isSettingsEnabled() override;
    bool isImportEnabled() override;
    bool isDeleteEntryEnabled() override;
    // Why a button is disabled; empty when nothing here explains it.
    std::string actionStringForDisabledButton() const;
    NSString *statusStringFromError(NSError *error) override;

protected:
    ~KXLibraryBootCampEntryViewController() override = default;

private:
    KXLibraryBootCampEntry *bootCampEntry() const;
    bool hasBootCampPartition() const;
};
