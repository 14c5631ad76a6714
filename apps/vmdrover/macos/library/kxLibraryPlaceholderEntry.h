// An entry without a VM (no name, error, URL or document) that stands for a row of the library
// window which is not a VM: the Home row, the foreign-VM group and the multiple selection.
#pragma once

#include "vmLibraryEntry.h"

class KXLibraryPlaceholderEntry : public VMLibraryEntry {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    // A new placeholder (the caller owns it).
    static KXLibraryPlaceholderEntry *make() { return new KXLibraryPlaceholderEntry; }

protected:
    KXLibraryPlaceholderEntry() = default;
};
