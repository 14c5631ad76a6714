// Recognition of the guest operating system from install media: a disc image (UDF or
// ISO 9660) or the mounted volume of a disc, through the marker files each system carries.
#pragma once

#include "vm_basic_types.h"

// Kinds of medium.
#define GUESS_MEDIA_ISO9660 1
#define GUESS_MEDIA_UDF 2
#define GUESS_MEDIA_DIRECTORY 3

// Variants.
enum {
    GUESS_VARIANT_NONE = 0,
    GUESS_VARIANT_UBUNTU_SERVER_OLD = 1,   // Ubuntu Server earlier than 8.10
    GUESS_VARIANT_UBUNTU_SERVER = 2,       // 8.10 or later
    GUESS_VARIANT_UBUNTU_DESKTOP_OLD = 3,  // desktop earlier than 7.10
    GUESS_VARIANT_UBUNTU_DESKTOP = 4,      // 7.10 or later
    GUESS_VARIANT_MANDRIVA_2006 = 5,
    GUESS_VARIANT_MANDRIVA_2007 = 6,
    GUESS_VARIANT_MANDRIVA_2008_0 = 7,
    GUESS_VARIANT_MANDRIVA_2008_1 = 8,     // 2008.1 or later
    GUESS_VARIANT_WINDOWS_VL = 9,          // Vista or later, volume-licence edition
};

struct GuessGuestInfo {
    const char *guestKey;    // NULL when nothing was recognised
    const char *guestKey64;  // set when the medium cannot tell its bitness
    int32 variant;
    uint8 notBootDisc;       // a Linux medium without the boot-loader configuration
    char version[32];
    char language[128];
};

// Results of GuessGuest_FromMedia.
#define GUESS_MATCHED 0
#define GUESS_UNKNOWN 1
#define GUESS_UNREADABLE 2

// kind GUESS_MEDIA_DIRECTORY: path is a host directory; any other kind: an image file,
// read as UDF when it is one, else as ISO 9660. The result is left untouched on 2.
int GuessGuest_FromMedia(const char *path, int kind, GuessGuestInfo *result);
// The display text beside the guest's name; the caller frees it.
char *GuessGuest_GetDescription(const char *guestName, const GuessGuestInfo *result);
