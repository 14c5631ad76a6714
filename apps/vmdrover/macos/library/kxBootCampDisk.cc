#include "kxBootCampDisk.h"

const char KXBootCampDiskDoneNotification[] = "kxBootCampDiskDone";

KXBootCampDisk::KXBootCampDisk(NSString *fileURL, bool hasBootCampPartition, bool shouldDisplay)
    : fileURL_(fileURL), hasBootCampPartition_(hasBootCampPartition), shouldDisplay_(shouldDisplay)
{
}

void KXBootCampDisk::checkDisksForBootCampWithListReset(bool)
{
}

const NSClassInfo &KXBootCampDisk::Class()
{
    static const NSClassInfo info("KXBootCampDisk", &NSObject::Class());
    return info;
}
