#include "autoinstallGuest.h"

#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"

namespace {

struct ConfigGuest {
    const char *keyPrefix;
    const char *version;  // "*": any version
    uint8 supportsUTF8;
    uint8 allowBlankLicence;
    int32 maxUserNameLength;
    int32 minPasswordLength;
    const AutoInstallConfigIllegalName *illegalUserNames;
};

struct ConfigFamily {
    const char *name;
    int32 maxShortUserNameLength;
    int32 maxPasswordLength;
    uint8 hasProductKey;
    uint8 installMediaRequired;
    uint8 passwordRequired;
    uint8 shortUserNameEditable;
    const AutoInstallConfigIllegalName *illegalShortUserNames;
    const ConfigGuest *guests;
    size_t guestCount;
};

const AutoInstallConfigIllegalName kWindowsNamesA[] = {
    {"administra", 1}, {"amministratore", 0}, {"guest", 0}, {"guests", 0},
    {"gast", 0},       {"invitado", 0},       {nullptr, 0},
};
const AutoInstallConfigIllegalName kWindowsNamesB[] = {
    {"administra", 1}, {"amministratore", 0}, {"guest", 0}, {"guests", 0}, {nullptr, 0},
};
const AutoInstallConfigIllegalName kLinuxShortNames[] = {{"root", 0}, {nullptr, 0}};

const ConfigGuest kWindowsGuests[] = {
    {"*", "*", 0, 0, 50, 0, kWindowsNamesA},
    {"winnet", "*", 0, 0, 50, 0, kWindowsNamesA},
    {"win2000", "*", 0, 1, 50, 0, kWindowsNamesA},
    {"winxp", "*", 0, 1, 50, 0, kWindowsNamesA},
    {"winvista", "*", 1, 1, 20, 0, kWindowsNamesB},
    {"windows7", "*", 1, 1, 20, 0, kWindowsNamesB},
    {"longhorn", "*", 1, 1, 20, 0, kWindowsNamesB},
};
const ConfigGuest kLinuxGuests[] = {
    {"*", "*", 0, 0, 52, 0, nullptr},
    {"ubuntu", "9", 0, 0, 52, 8, nullptr},
};

const ConfigFamily kFamilies[] = {
    {"windows", 0, 127, 1, 0, 0, 0, nullptr, kWindowsGuests, ARRAYSIZE(kWindowsGuests)},
    {"linux", 32, 127, 0, 1, 1, 1, kLinuxShortNames, kLinuxGuests, ARRAYSIZE(kLinuxGuests)},
};

bool StartsWithNoCase(const char *text, const char *prefix)
{
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

bool StartsWith(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void ApplyGuest(const ConfigGuest &guest, AutoInstallConfig *settings)
{
    settings->supportsUTF8 = guest.supportsUTF8;
    settings->allowBlankLicence = guest.allowBlankLicence;
    settings->maxUserNameLength = guest.maxUserNameLength;
    settings->minPasswordLength = guest.minPasswordLength;
    settings->illegalUserNames = guest.illegalUserNames;
}

bool GuestRowApplies(const ConfigGuest &guest, const GuessGuestInfo *info)
{
    return StartsWithNoCase(info->guestKey, guest.keyPrefix) &&
           (strcmp(guest.version, "*") == 0 || StartsWithNoCase(info->version, guest.version));
}

const size_t kPiece = 512;

}  // namespace

int AutoInstall_GetLinuxDistro(const char *guestKey)
{
    if (guestKey == nullptr) {
        return AUTOINSTALL_DISTRO_NONE;
    }
    if (StartsWith(guestKey, "redhat") || StartsWith(guestKey, "rhel") ||
        StartsWith(guestKey, "asianux")) {
        return AUTOINSTALL_DISTRO_REDHAT;
    }
    if (StartsWith(guestKey, "sles") || StartsWith(guestKey, "suse")) {
        return AUTOINSTALL_DISTRO_SUSE;
    }
    if (StartsWith(guestKey, "ubuntu")) {
        return AUTOINSTALL_DISTRO_UBUNTU;
    }
    if (StartsWith(guestKey, "mandriva")) {
        return AUTOINSTALL_DISTRO_MANDRIVA;
    }
    return AUTOINSTALL_DISTRO_NONE;
}

Bool AutoInstall_IsWindowsGlideStartGuest(const GuessGuestInfo *info)
{
    static const char *const kPrefixes[] = {"win2000", "winXP",    "winVista",
                                            "winNet",  "longhorn", "windows7"};
    if (info == nullptr || info->guestKey == nullptr) {
        return FALSE;
    }
    for (const char *prefix : kPrefixes) {
        if (StartsWithNoCase(info->guestKey, prefix)) {
            return TRUE;
        }
    }
    return FALSE;
}

Bool AutoInstall_IsLinuxGlideStartGuest(const GuessGuestInfo *info)
{
    if (info == nullptr || info->guestKey == nullptr) {
        return FALSE;
    }
    switch (AutoInstall_GetLinuxDistro(info->guestKey)) {
    case AUTOINSTALL_DISTRO_REDHAT:
        return strcmp(info->guestKey, "rhel2") != 0 && strcmp(info->guestKey, "redhat") != 0;
    case AUTOINSTALL_DISTRO_UBUNTU:
        return info->variant != GUESS_VARIANT_NONE &&
               info->variant != GUESS_VARIANT_UBUNTU_SERVER_OLD &&
               info->variant != GUESS_VARIANT_UBUNTU_DESKTOP_OLD;
    default:
        return FALSE;
    }
}

Bool GuestInstall_IsGlideStartReady(const GuessGuestInfo *info)
{
    return AutoInstall_IsWindowsGlideStartGuest(info) || AutoInstall_IsLinuxGlideStartGuest(info);
}

Bool AutoInstall_GetGuestConfig(const char *family, const GuessGuestInfo *info,
                                AutoInstallConfig *settings)
{
    if (family == nullptr || info == nullptr || settings == nullptr) {
        return FALSE;
    }
    for (const ConfigFamily &row : kFamilies) {
        if (strcmp(row.name, family) != 0) {
            continue;
        }
        settings->illegalShortUserNames = row.illegalShortUserNames;
        settings->maxShortUserNameLength = row.maxShortUserNameLength;
        settings->maxPasswordLength = row.maxPasswordLength;
        settings->hasProductKey = row.hasProductKey;
        settings->installMediaRequired = row.installMediaRequired;
        settings->passwordRequired = row.passwordRequired;
        settings->shortUserNameEditable = row.shortUserNameEditable;
        ApplyGuest(row.guests[0], settings);
        if (info->guestKey != nullptr) {
            for (size_t i = 0; i < row.guestCount; i++) {
                if (GuestRowApplies(row.guests[i], info)) {
                    ApplyGuest(row.guests[i], settings);
                }
            }
        }
        return TRUE;
    }
    return FALSE;
}

Bool AutoInstallQuoteCheck(const char *value, Bool shellLine)
{
    if (value == nullptr) {
        return FALSE;
    }
    const char *refused = shellLine ? "\"\r\n\\$`" : "\"\r\n";
    return value[strcspn(value, refused)] == '\0';
}

Bool AutoInstallIsAccountName(const char *name)
{
    static const char kAllowed[] = "abcdefghijklmnopqrstuvwxyz0123456789_-";
    if (name == nullptr) {
        return FALSE;
    }
    size_t length = strlen(name);
    return length >= 1 && length <= 32 && strspn(name, kAllowed) == length && name[0] != '-' &&
           !(name[0] >= '0' && name[0] <= '9');
}

Bool AddFileToFloppyImg(FSImageDir *dir, const char *hostPath, const char *name)
{
    if (dir == nullptr || hostPath == nullptr || name == nullptr || !File_Exists(hostPath)) {
        return FALSE;
    }
    FSImageFile *file = nullptr;
    if (FSImage_OpenFile(dir, name, &file) != 0 && FSImage_CreateFile(dir, name, &file) != 0) {
        return FALSE;
    }
    int fd = open(hostPath, O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    int64 offset = 0;
    while (ok) {
        char piece[kPiece];
        ssize_t got = read(fd, piece, sizeof piece);
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        int64 written = 0;
        ok = FSImage_WriteFile(file, offset, piece, got, &written) == 0 && written == got;
        offset += got;
    }
    ok = ok && FSImage_SetFileSize(file, (uint32)offset) == 0;
    if (fd >= 0) {
        close(fd);
    }
    FSImage_Close(file);
    return ok;
}

Bool GetFileFromFloppyImg(FSImageDir *dir, const char *name, const char *hostPath)
{
    if (dir == nullptr || name == nullptr || hostPath == nullptr) {
        return FALSE;
    }
    FSImageFile *file = nullptr;
    if (FSImage_OpenFile(dir, name, &file) != 0) {
        return FALSE;
    }
    int fd = open(hostPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    int64 offset = 0;
    while (ok) {
        char piece[kPiece];
        int64 got = 0;
        if (FSImage_ReadFile(file, offset, piece, sizeof piece, &got) != 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        ok = write(fd, piece, (size_t)got) == (ssize_t)got;
        offset += got;
    }
    if (fd >= 0) {
        ok = close(fd) == 0 && ok;
    }
    FSImage_Close(file);
    return ok;
}
