#include "kxVMApplicationsRows.h"

#include "appKitWorkspace.h"
#include "duiGuestAppList.h"
#include "foundationValues.h"
#include "vmImageAdditions.h"
#include "vmStartMenuBuilder.h"

namespace {

constexpr int kIconSide = 16;
constexpr uint32 kApplicationFileType = 'APPL';

bool HasText(NSString *s)
{
    return s != nullptr && !s->UTF8String().empty();
}

NSImage *RowIcon(DUIGuestAppLaunchItem *item)
{
    NSArray *raw = VMStartMenuRawIconRecords(item, kIconSide);
    NSImage *icon = raw->count() > 0
                        ? NSImageVMAppKitAdditions::imageWithRawIcons(raw)
                        : NSWorkspace::sharedWorkspace()->iconForFileType(kApplicationFileType);
    return icon != nullptr
               ? NSImageVMAppKitAdditions::imageByScalingToSize(
                     icon, NSMakeSize(kIconSide, kIconSide), true, NSImageInterpolationHigh)
               : nullptr;
}

}  // namespace

void KXVMApplicationsAddRows(NSArray *entries, NSMutableArray *rows)
{
    for (CFIndex i = 0; entries != nullptr && i < entries->count(); i++) {
        auto *item = dynamic_cast<DUIGuestAppLaunchItem *>(entries->objectAtIndex(i));
        if (item == nullptr) {
            continue;
        }
        if (item->type() == DUIGuestAppLaunchItem::FOLDER) {
            KXVMApplicationsAddRows(item->children(), rows);
            continue;
        }
        if (item->type() != DUIGuestAppLaunchItem::APPLICATION || !HasText(item->execPath()) ||
            !HasText(item->name())) {
            continue;
        }
        NSMutableDictionary *row = NSMutableDictionary::dictionary();
        row->setObject(item->name(), "name");
        row->setObject(item->execPath(), "execPath");
        if (NSImage *icon = RowIcon(item)) {
            row->setAnyObject(icon, "icon");
        }
        rows->addObject(row);
    }
}
