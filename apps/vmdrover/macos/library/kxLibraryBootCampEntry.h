// A Boot Camp partition in the library: the common Boot Camp entry with its disk, its play,
// settings and import commands, the importing flag and the status the import view sets. Its
// own views and import driver come with the Boot Camp entry's own code; until then it has no
// driver.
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
    bool isImporting() const override { return isImporting_; }
    void setIsImporting(bool importing) override;
    KXImportController *converter() override { return nullptr; }
    std::string configFilePath() const override;
    NSString *name() const override { return VMLibraryBootCampEntry::name(); }
    int importType() const override { return 1; }
    int requiredDiskSpaceMB() const override { return requiredDiskSpaceMB_; }
    void updateConfigData(const ParsedConfigData *data) override;
    const std::string &statusString() const override { return statusString_; }
    void setStatusString(const std::string &text) override;
    void setError(NSError *error) override { VMLibraryBootCampEntry::setError(error); }
    // The registry's disk of the entry's bundle, or nil when the URL names no device.
    KXBootCampDisk *bootCampDisk() const;
    // Keeps the disk out of the library until a new search.
    void ignoreDisk();
    // The entry's play, settings and import commands.
    KXBootCampController *bootCampController() const { return bootCampController_; }

protected:
    KXLibraryBootCampEntry();
    ~KXLibraryBootCampEntry() override;

private:
    KXBootCampController *bootCampController_ = nullptr;
    bool isImporting_ = false;
    int requiredDiskSpaceMB_ = 0;
    std::string statusString_;
};
