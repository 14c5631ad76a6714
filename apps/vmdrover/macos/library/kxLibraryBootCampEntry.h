// A Boot Camp partition in the library: the common Boot Camp entry with its disk, its play,
// settings and import commands and the importing flag. Its own views and import driver come
// with the Boot Camp entry's own code; until then it has no driver.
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
    NSObject *converter() const override { return nullptr; }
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
};
