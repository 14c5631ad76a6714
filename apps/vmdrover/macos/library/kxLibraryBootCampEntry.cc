#include "kxLibraryBootCampEntry.h"

#include "foundationText.h"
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

std::string KXLibraryBootCampEntry::configFilePath() const
{
    return ns::Text(url());
}

void KXLibraryBootCampEntry::updateConfigData(const ParsedConfigData *data)
{
    requiredDiskSpaceMB_ = data != nullptr ? (int)data->requiredSpace : 0;
}

void KXLibraryBootCampEntry::setStatusString(const std::string &text)
{
    willChangeValueForKey("statusString");
    statusString_ = text;
    didChangeValueForKey("statusString");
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
