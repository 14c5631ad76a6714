// A Boot Camp partition in the library. Its own views and import come with the Boot Camp
// entry's own code; until then it is the common Boot Camp entry with its disk, the importing
// flag and no driver.
#pragma once

#include "kxLibraryImportableEntry.h"
#include "vmLibraryEntry.h"

class KXBootCampDisk;

class KXLibraryBootCampEntry : public VMLibraryBootCampEntry, public KXLibraryImportableEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new KXLibraryBootCampEntry; }
    bool isImporting() const override { return isImporting_; }
    void setIsImporting(bool importing) override;
    NSObject *converter() const override { return nullptr; }
    // The registry's disk of the entry's bundle, or nil when the URL names no device.
    KXBootCampDisk *bootCampDisk() const;
    // Keeps the disk out of the library until a new search.
    void ignoreDisk();

protected:
    KXLibraryBootCampEntry() = default;

private:
    bool isImporting_ = false;
};
