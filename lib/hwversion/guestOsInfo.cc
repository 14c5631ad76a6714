#include "guestOsInfo.h"

#include <strings.h>

#include "guestOsCatalogue.h"

namespace {

const GuestOsGuest *FindGuest(uint32 hardwareVersion, const char *guestKey)
{
    int32 count = 0;
    const GuestOsTable *tables = GuestOsCatalogue_Tables(&count);
    for (int32 t = 0; t < count; t++) {
        if (hardwareVersion != 0 && hardwareVersion != (uint32)tables[t].id) {
            continue;
        }
        for (int32 f = 0; f < tables[t].familyCount; f++) {
            const GuestOsFamily &family = tables[t].families[f];
            for (int32 g = 0; g < family.guestCount; g++) {
                if (strcasecmp(family.guests[g].key, guestKey) == 0) {
                    return &family.guests[g];
                }
            }
        }
    }
    return NULL;
}

}  // namespace

Bool GuestOsInfo_Lookup(uint32 hardwareVersion, const char *guestKey, uint64 hostMemoryMB,
                        GuestOsInfo *info)
{
    const GuestOsGuest *guest = FindGuest(hardwareVersion, guestKey);
    if (guest == NULL) {
        return FALSE;
    }
    const GuestOsMemRow *rows = guest->profile->memory;
    const GuestOsMemRow *row = &rows[0];
    for (int i = 1; rows[i].minMb != 0 && hostMemoryMB >= (uint64)rows[i].hostMb; i++) {
        row = &rows[i];
    }
    info->flags = guest->profile->flags;
    info->minMemoryMB = (uint64)row->minMb;
    info->recommendedMemoryMB = (uint64)row->defaultMb;
    info->maxMemoryMB = row->maxMb < 0 ? hostMemoryMB + row->maxMb : (uint64)row->maxMb;
    return TRUE;
}
