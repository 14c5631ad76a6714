// A Boot Camp partition in the library: the common Boot Camp entry with its disk, its play,
// settings and import commands, its import driver, the importing flag and the status the
// import view sets.
#pragma once

#include "kxLibraryImportableEntry.h"
#include "vmLibraryEntry.h"

class KXBootCampController;
class KXBootCampDisk;

class KXLibraryBootCampEntry : public VMLibraryBootCampEntry, public KXLibraryImportableEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new KXLibraryBootCampEntry; }

    // The base initialisers, then the disk of the URL is kept and its state checked.
    VMLibraryEntry *initWithURL(NSString *url) override;
    VMLibraryEntry *initWithInfoDictionary(NSDictionary *info) override;
    // Once the volume is missing, its error stays; DUIErrorDomain's code 1 counts as none.
    void setError(NSError *error) override;
    bool isImporting() const override { return isImporting_; }
    // While importing, the open VM's busy count is raised once, so it cannot be powered on.
    void setIsImporting(bool importing) override;
    // The entry's import driver, made on first use.
    KXImportController *converter() override;
    std::string configFilePath() const override;
    NSString *name() const override { return VMLibraryBootCampEntry::name(); }
    int importType() const override { return 1; }
    int requiredDiskSpaceMB() const override { return requiredDiskSpaceMB_; }
    void updateConfigData(const ParsedConfigData *data) override;
    const std::string &statusString() const override { return statusString_; }
    void setStatusString(const std::string &text) override;
    // The registry's disk of the entry's bundle, kept from the entry's creation; nil when the
    // URL named no device then.
    KXBootCampDisk *bootCampDisk() const { return bootCampDisk_.get(); }
    // Keeps the disk out of the library until a new search.
    void ignoreDisk();
    // The entry's play, settings and import commands.
    KXBootCampController *bootCampController() const { return bootCampController_.get(); }

protected:
    KXLibraryBootCampEntry();
    ~KXLibraryBootCampEntry() override;

private:
    void checkDiskState();
    void onBootCampDiskDone(NSNotification *notification);
    // Sets the missing-volume error unless an error is set or the disk has a partition.
    void applyDiskState();
    NSError *bootCampMissingError() const;
    void setShouldDisablePowerOperations(bool disable);

    NSHolder<KXBootCampController> bootCampController_;
    NSHolder<KXBootCampDisk> bootCampDisk_;
    bool isImporting_ = false;
    int requiredDiskSpaceMB_ = 0;
    std::string statusString_;
    bool didDisablePowerOperations_ = false;
    NSHolder<KXImportController> converter_;
};
