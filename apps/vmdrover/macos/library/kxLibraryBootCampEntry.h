// A Boot Camp partition in the library. Its own views and import come with the Boot Camp
// entry's own code; until then it is the common Boot Camp entry, never importing.
#pragma once

#include "vmLibraryEntry.h"

class KXLibraryBootCampEntry : public VMLibraryBootCampEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static VMLibraryEntry *alloc() { return new KXLibraryBootCampEntry; }
    bool isImporting() const { return false; }

protected:
    KXLibraryBootCampEntry() = default;
};
