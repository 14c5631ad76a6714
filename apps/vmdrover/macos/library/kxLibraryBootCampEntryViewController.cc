#include "kxLibraryBootCampEntryViewController.h"

#include "kxLibraryBootCampEntry.h"

void KXLibraryBootCampEntryViewController::deleteEntry(bool moveToTrash)
{
    if (auto *entry = dynamic_cast<KXLibraryBootCampEntry *>(libraryEntry())) {
        entry->ignoreDisk();
    }
    KXLibraryEntryViewController::deleteEntry(moveToTrash);
}

const NSClassInfo &KXLibraryBootCampEntryViewController::Class()
{
    static const NSClassInfo info("KXLibraryBootCampEntryViewController",
                                  &KXLibraryEntryViewController::Class());
    return info;
}
