#include "uuid.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "err.h"
#include "fileIO.h"
#include "file.h"
#include "hostinfo.h"
#include "locations.h"
#include "log.h"
#include "random.h"
#include "sha1.h"
#include "str.h"
#include "utilMem.h"
#include "utilMisc.h"
#include "uuidInt.h"
#include "vm_assert.h"

#define UUID_STYLE_LOCATION 1
#define UUID_STYLE_RANDOM 2
#define UUID_STYLE_ZORV 3

// The two leading bytes of every location UUID.
#define UUID_LOCATION_MARKER0 0x4f
#define UUID_LOCATION_MARKER1 0x48
#define UUID_RANDOM_MARKER 0x52
#define UUID_ZORV_MARKER 0x50

#define SMBIOS_TYPE_SYSTEM_INFO 1
#define SMBIOS_SYSTEM_INFO_MIN_LEN 24
#define SMBIOS_SYSTEM_UUID_OFFSET 8
#define SMBIOS_HEADER_LEN 4
// Far above any real structure table; bounds what a damaged file makes us read.
#define SMBIOS_TABLE_MAX (1024 * 1024)

const char *uuidSmbiosTablePath = "/sys/firmware/dmi/tables/DMI";

static std::atomic<Bool> uuidSmbiosFoundLogged;
static std::atomic<Bool> uuidSmbiosMissingLogged;

Bool UUID_ConvertToBin(uint8 dest[UUID_SIZE], const char *text)
{
    if (text == NULL) {
        return FALSE;
    }
    unsigned int v[UUID_SIZE];
    int n = sscanf(text, "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2],
                   &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
                   &v[14], &v[15]);
    if (n != UUID_SIZE) {
        return FALSE;
    }
    for (int i = 0; i < UUID_SIZE; i++) {
        if (v[i] > 0xff) {
            return FALSE;
        }
    }
    for (int i = 0; i < UUID_SIZE; i++) {
        dest[i] = (uint8)v[i];
    }
    return TRUE;
}

char *UUID_ConvertToText(const uint8 id[UUID_SIZE])
{
    char *text = (char *)Util_SafeMalloc(UUID_TEXT_SIZE);
    Str_Sprintf(text, UUID_TEXT_SIZE,
                "%02x %02x %02x %02x %02x %02x %02x %02x-%02x %02x %02x %02x %02x %02x %02x %02x",
                id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10],
                id[11], id[12], id[13], id[14], id[15]);
    return text;
}

char *UUID_PackText(const char *uuid, char *pack, int packlen)
{
    uint8 id[UUID_SIZE];
    if (!UUID_ConvertToBin(id, uuid) || packlen <= 0) {
        return NULL;
    }
    int n = Str_Snprintf(pack, packlen,
                         "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                         id[0], id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9],
                         id[10], id[11], id[12], id[13], id[14], id[15]);
    // A cut identifier would pass for a whole one.
    return n < 0 ? NULL : pack;
}

// Overwrites the leading bytes of a digest with the style's marker.
static void MakeConformToStyle(uint8 *digest, int style, int instanceId)
{
    switch (style) {
        case UUID_STYLE_LOCATION:
            digest[0] = UUID_LOCATION_MARKER0;
            digest[1] = UUID_LOCATION_MARKER1;
            break;
        case UUID_STYLE_RANDOM:
            digest[0] = UUID_RANDOM_MARKER;
            break;
        case UUID_STYLE_ZORV:
            digest[0] = UUID_ZORV_MARKER;
            digest[1] = (uint8)(instanceId & 0xff);
            break;
        default:
            NOT_REACHED();
    }
}

static Bool UUIDAllBytesEqual(const uint8 *bytes, size_t len)
{
    for (size_t i = 1; i < len; i++) {
        if (bytes[i] != bytes[0]) {
            return FALSE;
        }
    }
    return TRUE;
}

Bool UUIDSmbiosFindSystemUUID(const uint8 *table, size_t len, char hostId[UUID_HOSTID_SIZE])
{
    Bool found = FALSE;
    size_t off = 0;
    while (off + SMBIOS_HEADER_LEN <= len) {
        uint8 type = table[off];
        uint8 formattedLen = table[off + 1];
        if (formattedLen < SMBIOS_HEADER_LEN || off + formattedLen > len) {
            break;
        }
        const uint8 *uuid = table + off + SMBIOS_SYSTEM_UUID_OFFSET;
        if (type == SMBIOS_TYPE_SYSTEM_INFO && formattedLen >= SMBIOS_SYSTEM_INFO_MIN_LEN &&
            !UUIDAllBytesEqual(uuid, UUID_SIZE)) {
            char *text = UUID_ConvertToText(uuid);
            Str_Strcpy(hostId, text, UUID_HOSTID_SIZE);
            free(text);
            found = TRUE;
        }
        // The string area follows the formatted part and ends with two zero bytes.
        size_t p = off + formattedLen;
        while (p + 1 < len && (table[p] != 0 || table[p + 1] != 0)) {
            p++;
        }
        if (p + 1 >= len) {
            break;
        }
        off = p + 2;
    }
    return found;
}

// The whole structure table, or an empty text when it cannot be read.
static std::string UUIDReadSmbiosTable(void)
{
    std::string table;
    // Readable by the super-user only.
    int fd = FileIO_PrivilegedPosixOpen(uuidSmbiosTablePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("UUID: Unable to open %s: %s\n", uuidSmbiosTablePath, Err_ErrString());
        return table;
    }
    char buf[4096];
    while (table.size() < SMBIOS_TABLE_MAX) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Log("UUID: Unable to read %s: %s\n", uuidSmbiosTablePath, Err_ErrString());
            table.clear();
            break;
        }
        if (n == 0) {
            break;
        }
        table.append(buf, n);
    }
    close(fd);
    return table;
}

static Bool UUIDGetSmbiosUUID(char hostId[UUID_HOSTID_SIZE])
{
    std::string table = UUIDReadSmbiosTable();
    if (table.empty()) {
        return FALSE;
    }
    if (UUIDSmbiosFindSystemUUID((const uint8 *)table.data(), table.size(), hostId)) {
        if (!uuidSmbiosFoundLogged.exchange(TRUE)) {
            Log("UUID: SMBIOS UUID is reported as '%s'.\n", hostId);
        }
        return TRUE;
    }
    if (!uuidSmbiosMissingLogged.exchange(TRUE)) {
        Log("UUID: SMBIOS UUID could not be located.\n");
    }
    return FALSE;
}

Bool UUIDParseStoredHardwareId(const char *text, size_t length, uint64 *id)
{
    if (length != UUID_STORED_ID_DIGITS + 1 || text[UUID_STORED_ID_DIGITS] != '\n') {
        return FALSE;
    }
    uint64 value = 0;
    for (size_t i = 0; i < UUID_STORED_ID_DIGITS; i++) {
        char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return FALSE;
        }
        value = (value << 4) | (uint64)(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (value == 0) {
        return FALSE;
    }
    *id = value;
    return TRUE;
}

static Bool UUIDReadStoredHardwareId(const std::string &path, uint64 *id)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return FALSE;
    }
    char text[UUID_STORED_ID_DIGITS + 2];
    ssize_t n;
    do {
        n = read(fd, text, sizeof text);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0 || !UUIDParseStoredHardwareId(text, (size_t)n, id)) {
        Log("UUID: ignoring the malformed host id file %s\n", path.c_str());
        return FALSE;
    }
    return TRUE;
}

// Draws a hardware id and stores it under path unless another process stored one first;
// either way the stored one is read back.
static Bool UUIDCreateStoredHardwareId(const std::string &path, uint64 *id)
{
    std::string folder = path.substr(0, path.find_last_of('/'));
    if (!File_IsDirectory(folder.c_str()) && !File_CreateDirectoryHierarchy(folder.c_str())) {
        return FALSE;
    }
    uint64 drawn = 0;
    while (drawn == 0) {
        if (!Random_Crypto(sizeof drawn, &drawn)) {
            return FALSE;
        }
    }
    char text[UUID_STORED_ID_DIGITS + 2];
    Str_Sprintf(text, sizeof text, "%016llx\n", (unsigned long long)drawn);
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0) {
        return FALSE;
    }
    size_t length = UUID_STORED_ID_DIGITS + 1;
    Bool written = fchmod(fd, 0644) == 0 && write(fd, text, length) == (ssize_t)length &&
                   fsync(fd) == 0;
    close(fd);
    // link() never replaces: of two processes drawing at once, the first one's id stands.
    Bool linked = written && (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST);
    unlink(temp.c_str());
    if (!linked) {
        return FALSE;
    }
    File_SyncFolderOf(path.c_str());
    return UUIDReadStoredHardwareId(path, id);
}

Bool UUIDStableHardwareId(uint64 *id)
{
    if (Hostinfo_StableHardwareID(id)) {
        return TRUE;
    }
    char *path = Location_HostPath(UUID_STORED_ID_PATH);
    std::string stored = path;
    free(path);
    if (UUIDReadStoredHardwareId(stored, id)) {
        return TRUE;
    }
    if (File_Exists(stored.c_str())) {
        return FALSE;  // kept for a look: an id once handed out is never drawn anew
    }
    if (!UUIDCreateStoredHardwareId(stored, id)) {
        Log("UUID: cannot store a host id in %s: %s\n", stored.c_str(), Err_ErrString());
        return FALSE;
    }
    Log("UUID: stored a new host id in %s\n", stored.c_str());
    return TRUE;
}

// The fallback of scheme controls 2 and 3: a random-style digest of the machine ID. Its
// hardware id is one that lasts for the machine's life when there is one (network
// interfaces come and go).
static void UUIDMachineHostId(char hostId[UUID_HOSTID_SIZE])
{
    uint32 hostNameHash;
    uint64 hardwareId;
    Hostinfo_MachineID(&hostNameHash, &hardwareId);
    UUIDStableHardwareId(&hardwareId);

    uint8 digest[SHA1_HASH_LEN];
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    if (hardwareId != 0) {
        SHA1Update(&ctx, (const unsigned char *)&hardwareId, sizeof hardwareId);
    } else {
        SHA1Update(&ctx, (const unsigned char *)&hostNameHash, sizeof hostNameHash);
    }
    SHA1Final(digest, &ctx);
    MakeConformToStyle(digest, UUID_STYLE_RANDOM, 0);
    char *text = UUID_ConvertToText(digest);
    Str_Strcpy(hostId, text, UUID_HOSTID_SIZE);
    free(text);
}

void UUIDGetHostId(int schemeControl, char hostId[UUID_HOSTID_SIZE])
{
    ASSERT(schemeControl >= 0 && schemeControl <= UUID_SCHEME_MAX);
    if (UUIDGetSmbiosUUID(hostId)) {
        return;
    }
    if (schemeControl < 2) {
        // The short form is the host id, which this platform does not have.
        Str_Sprintf(hostId, UUID_HOSTID_SIZE, "%08lx", 0UL);
    } else {
        UUIDMachineHostId(hostId);
    }
}

void CreateRandomUnstylizedString(uint8 *id, int len)
{
    if (len < SHA1_HASH_LEN) {
        Panic("%s: incorrect length %d\n", __func__, len);
    }
    char hostId[UUID_HOSTID_SIZE];
    UUIDGetHostId(UUID_SCHEME_MAX, hostId);
    VmTimeType now;
    Hostinfo_GetTimeOfDay(&now);
    uint8 randomBytes[16];
    if (!Random_Crypto(sizeof randomBytes, randomBytes)) {
        Panic("%s: Random_Crypto failure!\n", __func__);
    }

    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, (const unsigned char *)hostId, strlen(hostId));
    SHA1Update(&ctx, (const unsigned char *)&now, sizeof now);
    SHA1Update(&ctx, randomBytes, sizeof randomBytes);
    SHA1Final(id, &ctx);
}

static char *UUIDCreateRandomStyled(int style, int instanceId)
{
    uint8 digest[SHA1_HASH_LEN];
    CreateRandomUnstylizedString(digest, sizeof digest);
    MakeConformToStyle(digest, style, instanceId);
    return UUID_ConvertToText(digest);
}

char *UUID_CreateRandom(void)
{
    return UUIDCreateRandomStyled(UUID_STYLE_RANDOM, 0);
}

char *UUID_CreateRandomZorvStyle(int instanceId)
{
    return UUIDCreateRandomStyled(UUID_STYLE_ZORV, instanceId);
}

Bool UUID_IsUUIDGeneratedByThatZorvd(const uint8 id[UUID_SIZE], int instanceId)
{
    return id[0] == UUID_ZORV_MARKER && id[1] == (uint8)(instanceId & 0xff);
}

char *UUID_Create(ConstUnicode configFileFullPath, int schemeControl)
{
    if (schemeControl < 0 || schemeControl > UUID_SCHEME_MAX) {
        Warning("%s unknown scheme control value %d\n", __func__, schemeControl);
        return NULL;
    }
    if (configFileFullPath == NULL) {
        Warning("%s no path\n", __func__);
        return NULL;
    }
    char hostId[UUID_HOSTID_SIZE];
    UUIDGetHostId(schemeControl, hostId);

    char *canonical = NULL;
    if (schemeControl > 0) {
        canonical = Util_GetCanonicalPath(configFileFullPath);
        if (canonical == NULL) {
            Log("UUID: couldn't get canonical path\n");
        }
    }
    const char *path = canonical != NULL ? canonical : configFileFullPath;

    uint8 digest[SHA1_HASH_LEN];
    SHA1_CTX ctx;
    SHA1Init(&ctx);
    SHA1Update(&ctx, (const unsigned char *)hostId, strlen(hostId));
    SHA1Update(&ctx, (const unsigned char *)path, strlen(path));
    SHA1Final(digest, &ctx);
    free(canonical);

    MakeConformToStyle(digest, UUID_STYLE_LOCATION, 0);
    char *text = UUID_ConvertToText(digest);
    Log("UUID: location-UUID is %s\n", text);
    return text;
}

char *UUID_GetHostUUID(void)
{
    char hostId[UUID_HOSTID_SIZE];
    UUIDGetHostId(UUID_SCHEME_MAX, hostId);
    return Util_SafeStrdup(hostId);
}
