// Unattended guest installation, the shared part: whether a recognised guest can be
// installed without questions, the per-guest limits that the new-VM assistant applies to the
// user's input, the check of values that go into answer files, and single-file copies into
// and out of FAT floppy images.
#pragma once

#include "fsImage.h"
#include "guessGuest.h"
#include "vm_basic_types.h"

// A user name that a guest family's installer refuses; lists end with a NULL name.
typedef struct AutoInstallConfigIllegalName {
    const char *name;
    uint8 prefix;  // 1: every name beginning with it; 0: the name itself
} AutoInstallConfigIllegalName;

typedef struct AutoInstallConfig {
    const AutoInstallConfigIllegalName *illegalShortUserNames;
    const AutoInstallConfigIllegalName *illegalUserNames;
    int32 maxShortUserNameLength;
    int32 maxUserNameLength;
    int32 minPasswordLength;
    int32 maxPasswordLength;
    uint8 hasProductKey;
    uint8 installMediaRequired;
    uint8 passwordRequired;
    uint8 shortUserNameEditable;
    uint8 supportsUTF8;
    uint8 allowBlankLicence;
} AutoInstallConfig;

// Linux distributions by guest key.
enum {
    AUTOINSTALL_DISTRO_NONE = 0,
    AUTOINSTALL_DISTRO_REDHAT = 1,
    AUTOINSTALL_DISTRO_UBUNTU = 2,
    AUTOINSTALL_DISTRO_SUSE = 3,
    AUTOINSTALL_DISTRO_MANDRIVA = 4,
};

Bool GuestInstall_IsGlideStartReady(const GuessGuestInfo *info);
Bool AutoInstall_IsWindowsGlideStartGuest(const GuessGuestInfo *info);
Bool AutoInstall_IsLinuxGlideStartGuest(const GuessGuestInfo *info);
// One of the AUTOINSTALL_DISTRO_ values; NONE for NULL.
int AutoInstall_GetLinuxDistro(const char *guestKey);

// family is "windows" or "linux". FALSE (settings untouched) for any other family.
Bool AutoInstall_GetGuestConfig(const char *family, const GuessGuestInfo *info,
                                AutoInstallConfig *settings);

// TRUE when the value can stand between double quotes in an answer file: no double quote,
// carriage return or line feed; with shellLine, which is for values that reach the guest
// installer's shell lines, also no backslash, "$" or "`". NULL is refused.
Bool AutoInstallQuoteCheck(const char *value, Bool shellLine);
// TRUE for a Unix account name: 1 to 32 characters from [a-z0-9_-], not starting with "-"
// or a digit.
Bool AutoInstallIsAccountName(const char *name);

// Copies the host file into the directory of the image under name, replacing what a file of
// that name held. TRUE on success; on failure what was written stays.
Bool AddFileToFloppyImg(FSImageDir *dir, const char *hostPath, const char *name);
// Copies the image's file to the host path, created or emptied with permissions 0600.
Bool GetFileFromFloppyImg(FSImageDir *dir, const char *name, const char *hostPath);
