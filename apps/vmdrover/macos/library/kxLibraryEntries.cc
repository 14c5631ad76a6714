/*
 * Keeps the library list in the user defaults and feeds it the Boot Camp partitions that a disk
 * scan reports. init registers for the scan's notification and then starts the scan; each report
 * arrives at onBootCampDiskDone, which Class() binds to its selector name, and the destructor ends
 * the registration.
 */
#include "kxLibraryEntries.h"

#include "foundationNotificationCenter.h"
#include "foundationUserDefaults.h"
#include "kxBootCampDisk.h"
#include "kxLibraryBootCampEntry.h"

const NSClassInfo &KXLibraryEntry::Class()
{
    static const NSClassInfo info("KXLibraryEntry", &VMLibraryEntry::Class());
    return info;
}

KXLibraryEntries *KXLibraryEntries::init()
{
    VMLibraryEntries::init();
    // Registered before the scan is started, so a disk reported while the scan call still runs is
    // not missed.
    NSNotificationCenter::defaultCenter()->addObserver(this, sel_registerName("onBootCampDiskDone:"),
                                                       KXBootCampDiskDoneNotification, nullptr);
    KXBootCampDisk::checkDisksForBootCampWithListReset(false);
    return this;
}

KXLibraryEntries::~KXLibraryEntries()
{
    NSNotificationCenter::defaultCenter()->removeObserver(this, KXBootCampDiskDoneNotification);
}

VMLibraryEntries::EntryClass KXLibraryEntries::libraryBootCampEntryClass() const
{
    return &KXLibraryBootCampEntry::alloc;
}

void KXLibraryEntries::saveLibraryData(NSArray *data, const char *key)
{
    NSUserDefaults *defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject(data, key);
    defaults->synchronize();
}

void KXLibraryEntries::onBootCampDiskDone(NSNotification *notification)
{
    auto *disk = dynamic_cast<KXBootCampDisk *>(notification->object());
    // A notification whose object is no KXBootCampDisk gives a null disk here and is dropped, as
    // is a disk without a URL to add.
    if (disk == nullptr || !disk->hasBootCampPartition() || !disk->shouldDisplayDisk() ||
        disk->fileURL() == nullptr) {
        return;
    }
    addEntriesFromURLs({disk->fileURL()}, -1);
}

const NSClassInfo &KXLibraryEntries::Class()
{
    static const NSClassInfo info(
        "KXLibraryEntries", &VMLibraryEntries::Class(),
        {{"onBootCampDiskDone:", "v@:@", [](id o, NSInvocation &inv) {
              static_cast<KXLibraryEntries *>(o)->onBootCampDiskDone(
                  static_cast<NSNotification *>(inv.arguments()[0].object));
              return NSArgument();
          }}});
    return info;
}
