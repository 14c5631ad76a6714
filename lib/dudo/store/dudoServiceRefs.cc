/*
 * Pairs each non-NULL pointer it stores with one counted reference, which the release function
 * later gives back.
 */
#include "dudoServiceRefs.h"

#include "dudolib.h"

void DudoServiceRefs_Hold(DudoServiceRefs *refs, DudoDbH db, IDudoPoll *poll)
{
    // This reads both old fields, so refs must be zeroed before its first Hold.
    DudoServiceRefs_Release(refs);
    if (db != NULL) {
        Dudo_AddRefDb(db);
    }
    if (poll != NULL) {
        poll->AddRef(poll);
    }
    refs->db = db;
    refs->poll = poll;
}

void DudoServiceRefs_Release(DudoServiceRefs *refs)
{
    if (refs->poll != NULL) {
        refs->poll->Release(refs->poll);
        refs->poll = NULL;
    }
    if (refs->db != NULL) {
        Dudo_ReleaseDb(refs->db);
        refs->db = NULL;
    }
}
