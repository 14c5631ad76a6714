// The application's library store: the common library list bound to this application. It
// writes the list to the user defaults, makes this application's entry classes, and appends
// every Boot Camp partition the disk scan reports, which it starts when it is made. One store
// for the application, made once launching has finished. Main thread only.
#pragma once

#include "vmLibraryEntries.h"

class NSNotification;

// One of the user's own VMs; own VMs are never imported.
class KXLibraryEntry : public VMLibraryEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new KXLibraryEntry; }
    bool isImporting() const { return false; }

protected:
    KXLibraryEntry() = default;
};

class KXLibraryEntries : public VMLibraryEntries {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    KXLibraryEntries() = default;

    // The base initialiser, then the Boot Camp disks' reports and their scan. Returns this.
    KXLibraryEntries *init();

    EntryClass libraryEntryClass() const override { return &KXLibraryEntry::alloc; }
    EntryClass libraryBootCampEntryClass() const override;
    // Stores the data under the key in the standard user defaults at once.
    void saveLibraryData(NSArray *data, const char *key) override;
    // A disk of the scan: appended once when it holds a Boot Camp partition to show.
    void onBootCampDiskDone(NSNotification *notification);

protected:
    ~KXLibraryEntries() override;
};
