/*
 * Makes a random UUID as text and packs it into a fixed buffer; nil if either step fails.
 */
#include "vmUUID.h"

#include <stdlib.h>

#include "uuid.h"

NSString *VMNewUUIDString()
{
    char *text = UUID_CreateRandom();
    char packed[UUID_PACKED_SIZE];
    bool ok = text != nullptr && UUID_PackText(text, packed, sizeof packed) != nullptr;
    free(text);
    return ok ? NSString::stringWithUTF8String(packed) : nullptr;
}
