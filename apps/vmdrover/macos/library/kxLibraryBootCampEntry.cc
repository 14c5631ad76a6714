#include "kxLibraryBootCampEntry.h"

#include "kxBootCampController.h"
#include "kxBootCampDisk.h"

KXLibraryBootCampEntry::KXLibraryBootCampEntry()
    : bootCampController_((new KXBootCampController)->initWithEntry(this))
{
}

KXLibraryBootCampEntry::~KXLibraryBootCampEntry()
{
    NSRelease(bootCampController_);
}

void KXLibraryBootCampEntry::setIsImporting(bool importing)
{
    willChangeValueForKey("isImporting");
    isImporting_ = importing;
    didChangeValueForKey("isImporting");
}

KXBootCampDisk *KXLibraryBootCampEntry::bootCampDisk() const
{
    return KXBootCampDisk::bootCampDiskForFileURL(url());
}

void KXLibraryBootCampEntry::ignoreDisk()
{
    if (KXBootCampDisk *disk = bootCampDisk()) {
        disk->ignoreDisk();
    }
}

const NSClassInfo &KXLibraryBootCampEntry::Class()
{
    static const NSClassInfo info("KXLibraryBootCampEntry", &VMLibraryBootCampEntry::Class());
    return info;
}
