// The legacy line-oriented descriptors: disks of flat files ("#vm|" plain form) and maps of
// a host device's sectors (device form). Both open as records of FLAT extents.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "descriptorStorage.h"
#include "log.h"
#include "utilMem.h"

// Recognises the two old text forms by their keywords, turns the lines one by one into contiguous
// extents and database entries, and can write such a file back with its version lines renewed. A
// parse keeps its state in one LegacyParse: new extent lines are checked against the sectors
// covered so far, and the first failure text set there stops the loop. Extents gather in a vector
// and move to the descriptor once the whole text is accepted, so a failed parse hands none over.
// Database values, by contrast, are set as their lines are read.
#define DSCPTR "DISKLIB-DSCPTR: "
#define LEGACY_PROBE_LINES 22
#define LEGACY_MAX_EXTENTS 10000
#define LEGACY_MAX_DEVICE_NAME 64

// Accepts the text when exactly one of the two keywords starts a line among the first 22. Both or
// neither means it is not legacy, so device == driveType is the refusal; past that test driveType
// alone tells the form. isPlain is left untouched on refusal.
Bool DescriptorIsLegacy(DiskLibDescriptor *desc, Bool *isPlain)
{
    DescriptorLineReader *reader = DescriptorLineReaderCreate(desc, 0, 0);
    bool device = false, driveType = false;
    char *line = NULL;
    // A result of 2 means a line was delivered, which the caller must free. The count is tested
    // before the read, so no line is fetched past the limit and left unfreed.
    for (int n = 0; n < LEGACY_PROBE_LINES && DescriptorLineReaderNextLine(reader, &line) == 2; n++) {
        device = device || strncmp(line, "DEVICE", 6) == 0;
        driveType = driveType || strncmp(line, "DRIVETYPE", 9) == 0;
        free(line);
        line = NULL;
    }
    DescriptorLineReaderFree(reader);
    if (device == driveType) {
        return FALSE;
    }
    if (isPlain != NULL) {
        *isPlain = driveType;
    }
    return TRUE;
}

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Stops at the terminating NUL too, so callers test for '\0' afterwards to learn that nothing
// follows.
const char *SkipBlanks(const char *p)
{
    while (IsBlank(*p)) {
        p++;
    }
    return p;
}

const char *SkipWord(const char *p)
{
    while (*p != '\0' && !IsBlank(*p)) {
        p++;
    }
    return p;
}

bool LineFailed(const char *line, const char *reason)
{
    Log(DSCPTR "Failed to parse descriptor line in legacy %s:%s\n", line, reason);
    return false;
}

// 0 stands for an unknown word. The line parser passes it on without failing and ExtentLine
// refuses it, so the access codes must stay nonzero. NO_ACCESS is a word of the device form alone.
int32 PermissionOf(const std::string &word, bool deviceForm)
{
    if (strcasecmp(word.c_str(), "RDONLY") == 0) {
        return DESCRIPTOR_ACCESS_RDONLY;
    }
    if (strcasecmp(word.c_str(), "ACCESS") == 0) {
        return DESCRIPTOR_ACCESS_RW;
    }
    if (deviceForm && strncasecmp(word.c_str(), "NO_ACCESS", 9) == 0) {
        return DESCRIPTOR_ACCESS_NOACCESS;
    }
    return 0;
}

// Two decimal numbers, neither negative.
bool TwoNumbers(const char *text, uint64 *first, uint64 *second)
{
    // Read as signed numbers because an unsigned conversion would take "-1" and wrap it into a
    // huge value.
    long long a, b;
    if (sscanf(text, "%lld %lld", &a, &b) != 2 || a < 0 || b < 0) {
        return false;
    }
    *first = (uint64)a;
    *second = (uint64)b;
    return true;
}

}  // namespace

// Splits a line into access word, file name (plain form) and two numbers. For RDONLY "a b.img" 0
// 2048 the name is a b.img, first is 0 and second is 2048. What the numbers mean depends on the
// form and is left to the caller, as is the check for an unknown access word.
Bool DescriptorParseLegacyLine(const char *line, Bool withFileName, int32 *permission,
                               char **fileName, uint64 *first, uint64 *second)
{
    *fileName = NULL;
    const char *p = SkipBlanks(line);
    const char *wordEnd = SkipWord(p);
    *permission = PermissionOf(std::string(p, wordEnd - p), !withFileName);
    p = SkipBlanks(wordEnd);
    if (*p == '\0') {
        return LineFailed(line, "Perm Line Error");
    }
    std::string name;
    if (withFileName) {
        const char *end;
        // Quotes allow blanks inside a name and are not kept in it. An unquoted name ends at the
        // next blank.
        if (*p == '"') {
            end = strchr(p + 1, '"');
            if (end == NULL) {
                return LineFailed(line, "FileName error");
            }
            name.assign(p + 1, end - p - 1);
            end++;
        } else {
            end = SkipWord(p);
            name.assign(p, end - p);
        }
        p = SkipBlanks(end);
        if (*p == '\0') {
            return LineFailed(line, "FileName error");
        }
    }
    if (!TwoNumbers(p, first, second)) {
        return LineFailed(line, "FirstSecond error");
    }
    // Allocated last, so a failed line leaves *fileName NULL and the caller with nothing to free.
    if (withFileName) {
        *fileName = Util_SafeStrdup(name.c_str());
    }
    return TRUE;
}

namespace {

struct DeviceFacts {
    uint64 capacity;  // sectors
    int cylinders, heads, sectors;
    bool ata;
};

// A block device's size (or a file's: an image standing for a device).
bool QueryDevice(const char *name, DeviceFacts *facts)
{
    struct stat st;
    if (stat(name, &st) != 0) {
        return false;
    }
    uint64 bytes = 0;
    // stat reports no usable length for a block device, so the kernel is asked for its byte count.
    // Kinds other than block devices and regular files are refused.
    if (S_ISBLK(st.st_mode)) {
        int fd = open(name, O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ioctl(fd, BLKGETSIZE64, &bytes) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!ok) {
            return false;
        }
    } else if (S_ISREG(st.st_mode)) {
        bytes = (uint64)st.st_size;
    } else {
        return false;
    }
    facts->capacity = bytes / 512;
    facts->heads = 16;
    facts->sectors = 63;
    // The geometry is made up from the size at 16 * 63 = 1008 sectors a cylinder: 2097152 sectors
    // give 2080 cylinders, and the remaining 512 sectors lie outside it. From 16514064 sectors on,
    // the count stays at 16383.
    uint64 cylinders = facts->capacity / (16 * 63);
    facts->cylinders = cylinders > 16383 ? 16383 : (int)cylinders;
    facts->ata = false;
    return true;
}

struct LegacyParse {
    DiskLibDescriptor *desc;
    bool plain;
    std::vector<DescriptorExtent> extents;
    // Sectors described so far, which is also the lowest sector the next extent line may start at.
    uint64 covered = 0;
    bool driveTypeSeen = false;
    std::string device;
    DeviceFacts facts = {};
    // Set to a string literal, so nothing frees it; non-NULL ends the parse.
    const char *failure = NULL;
    DiskLibError deviceErr = DISKLIB_SUCCESS;
};

std::string Quoted(const std::string &name, uint64 offset)
{
    return "\"" + name + "\" " + std::to_string(offset) + " ";
}

void AddExtent(LegacyParse *s, int32 access, uint64 size, const std::string &location)
{
    DescriptorExtent ext = {};
    ext.type = DESCRIPTOR_EXTENT_FLAT;
    ext.access = access;
    ext.size = size;
    // The vector will not free this raw pointer: FreeParsed does so after a failed parse, and
    // after a good one it passes to desc->extents.
    ext.location = Util_SafeStrdup(location.c_str());
    s->extents.push_back(ext);
}

bool DeviceLine(LegacyParse *s, const char *name)
{
    if (strlen(name) > LEGACY_MAX_DEVICE_NAME) {
        s->failure = "Extent name too long.";
        return false;
    }
    if (!QueryDevice(name, &s->facts)) {
        s->failure = "Couldn't get Device Facts";
        s->deviceErr = DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
        return false;
    }
    DiskLibDB *db = s->desc->ddb;
    DiskLibDB_Set(db, "geometry.cylinders", "%d", s->facts.cylinders);
    DiskLibDB_Set(db, "geometry.heads", "%d", s->facts.heads);
    DiskLibDB_Set(db, "geometry.sectors", "%d", s->facts.sectors);
    DiskLibDB_Set(db, "geometry.biosCylinders", "%d", s->facts.cylinders);
    DiskLibDB_Set(db, "geometry.biosHeads", "%d", s->facts.heads);
    DiskLibDB_Set(db, "geometry.biosSectors", "%d", s->facts.sectors);
    DiskLibDB_Set(db, "adapterType", "%s", s->facts.ata ? "ide" : "buslogic");
    // Set last, so a non-empty device tells ExtentLine that the facts are filled in. The DEVICE
    // line must therefore come before the extent lines.
    s->device = name;
    return true;
}

bool ExtentLine(LegacyParse *s, const char *line)
{
    int32 permission;
    char *fileName = NULL;
    uint64 first, second;
    if (!DescriptorParseLegacyLine(line, s->plain, &permission, &fileName, &first, &second)) {
        s->failure = "Wrong format in descriptor line.";
        return false;
    }
    std::string name = fileName != NULL ? fileName : "";
    free(fileName);
    if (permission == 0) {
        s->failure = "Unknown permStr.";
        return false;
    }
    if (s->plain) {
        // In plain form the numbers are start and size, and files must follow each other without
        // gap or overlap: after 0 100 the next line must start at 100. Each extent begins at
        // offset 0 of its own file.
        if (second == 0 || first != s->covered) {
            s->failure = "Bad format in descriptor line.";
            return false;
        }
        AddExtent(s, permission, second, Quoted(name, 0));
        s->covered += second;
        return true;
    }
    if (s->device.empty()) {
        s->failure = "Device not found.";
        return false;
    }
    // In device form the numbers are the first and last sector, both included. With nothing
    // covered yet, 63 162 adds a 63-sector no-access extent for the gap, then one of 162 - 63 + 1
    // = 100 sectors, and covered becomes 163.
    if (first < s->covered || second < first) {
        s->failure = "Bad offset in descriptor line.";
        return false;
    }
    if (first > s->covered) {
        AddExtent(s, DESCRIPTOR_ACCESS_NOACCESS, first - s->covered, Quoted(s->device, s->covered));
    }
    AddExtent(s, permission, second - first + 1, Quoted(s->device, first));
    s->covered = second + 1;
    return true;
}

bool ParseLine(LegacyParse *s, const char *line)
{
    int number;
    char word[257];
    DiskLibDB *db = s->desc->ddb;
    // These tests must precede the one for '#', which would otherwise swallow the "#vm|" lines as
    // comments. What no test claims is taken as an extent line.
    if (sscanf(line, "#vm|VERSION %d", &number) == 1) {
        DiskLibDB_Set(db, "virtualHWVersion", "%d", number);
    } else if (sscanf(line, "#vm|TOOLSVERSION %d", &number) == 1) {
        DiskLibDB_Set(db, "toolsVersion", "%d", number);
    } else if (s->plain && (sscanf(line, "#vm|CAPACITY %d", &number) == 1 ||
                            sscanf(line, "CAPACITY %d", &number) == 1)) {
        // The number is tested for zero but not stored; the size of a plain disk comes from its
        // extents.
        if (number == 0) {
            s->failure = "Capacity of 0 sectors.";
            return false;
        }
    } else if (line[0] == '\0' || line[0] == '#') {
        // comment
    } else if (s->plain && sscanf(line, "CYLINDERS %d", &number) == 1) {
        DiskLibDB_Set(db, "geometry.cylinders", "%d", number);
    } else if (s->plain && sscanf(line, "HEADS %d", &number) == 1) {
        DiskLibDB_Set(db, "geometry.heads", "%d", number);
    } else if (s->plain && sscanf(line, "SECTORS %d", &number) == 1) {
        DiskLibDB_Set(db, "geometry.sectors", "%d", number);
    } else if (s->plain && sscanf(line, "DRIVETYPE %16s", word) == 1) {
        DiskLibDB_Set(db, "adapterType", "%s", strcasecmp(word, "scsi") == 0 ? "buslogic" : "ide");
        s->driveTypeSeen = true;
    } else if (!s->plain && sscanf(line, "DEVICE %256s", word) == 1) {
        return DeviceLine(s, word);
    } else {
        return ExtentLine(s, line);
    }
    if (s->plain && s->extents.size() > LEGACY_MAX_EXTENTS) {
        s->failure = "Too many extents.";
        return false;
    }
    return true;
}

void FreeParsed(LegacyParse *s)
{
    for (DescriptorExtent &ext : s->extents) {
        free(ext.location);
    }
    s->extents.clear();
}

}  // namespace

DiskLibError DescriptorParseLegacy(DiskLibDescriptor *desc, uint32 openFlags,
                                   DiskLibExtent **firstExtent)
{
    *firstExtent = NULL;
    Bool plain = FALSE;
    LegacyParse s;
    s.desc = desc;
    // The probe uses a reader of its own, so the parse below starts again at the first line. A
    // refusal sets failure, which keeps the loop from running.
    if (!DescriptorIsLegacy(desc, &plain)) {
        s.failure = "Not a legacy descriptor.";
    }
    s.plain = plain;
    DescriptorLineReader *reader = DescriptorLineReaderCreate(desc, 0, 0);
    char *line = NULL;
    int got = 2;
    while (s.failure == NULL && (got = DescriptorLineReaderNextLine(reader, &line)) == 2) {
        // The result can be dropped: a false return comes with s.failure set, and the loop
        // condition tests that.
        ParseLine(&s, line);
        free(line);
        line = NULL;
    }
    DescriptorLineReaderFree(reader);
    if (desc->aioOpen) {
        AIOMgr_Close(desc->aio);
        desc->aioOpen = FALSE;
    }
    if (s.failure == NULL && got == 0) {
        s.failure = "Read error.";
    }
    if (s.failure == NULL) {
        // Sectors after the last line become a no-access extent, so the disk is as large as the
        // device: capacity 1000 with 163 covered adds 837 sectors at offset 163. This runs before
        // the test for no extents, so a device map without extent lines opens as one no-access
        // extent.
        if (!s.plain && s.covered < s.facts.capacity) {
            AddExtent(&s, DESCRIPTOR_ACCESS_NOACCESS, s.facts.capacity - s.covered,
                      Quoted(s.device, s.covered));
        }
        if (s.plain && !s.driveTypeSeen) {
            s.failure = "No driveType.";
        } else if (s.extents.empty()) {
            s.failure = "No extent.";
        }
    }
    if (s.failure != NULL) {
        Log(DSCPTR "Failed to parse in legacy mode : %s\n", s.failure);
        FreeParsed(&s);
        return s.deviceErr != DISKLIB_SUCCESS ? s.deviceErr
                                              : DiskLib_MakeError(DISKLIB_INVALIDDISK, 0);
    }
    desc->createType = s.plain ? DISKLIB_CREATETYPE_LEGACY_PLAIN : DISKLIB_CREATETYPE_LEGACY_SAFE_RAW;
    desc->cid = 0;
    desc->parentCid = DESCRIPTOR_NO_PARENT_CID;
    desc->extents = (DescriptorExtent *)Util_SafeCalloc(s.extents.size(), sizeof(DescriptorExtent));
    // Copies the structs with their location pointers, so ownership of the strings moves to desc
    // and FreeParsed must not run after this.
    std::copy(s.extents.begin(), s.extents.end(), desc->extents);
    desc->extentCount = (int32)s.extents.size();
    return DescriptorOpenExtents(desc, openFlags, NULL, firstExtent);
}

// Copies the file's own text, leaves out the version lines and appends new ones from the database.
// With "8" stored, an old "#vm|VERSION 4" goes and "#vm|VERSION 8" ends up at the end. The text is
// gathered in full first because the result is written over the file being read.
DiskLibError DescriptorComposeLegacy(DiskLibDescriptor *desc)
{
    std::ifstream in(desc->fileName, std::ios::binary);
    if (!in) {
        return DiskLibMakeErrorFromErrno(errno);
    }
    std::string text, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() > DESCRIPTOR_MAX_LINE) {
            line.resize(DESCRIPTOR_MAX_LINE);
        }
        int number;
        if (sscanf(line.c_str(), "#vm|VERSION %d", &number) == 1 ||
            sscanf(line.c_str(), "#vm|TOOLSVERSION %d", &number) == 1) {
            continue;
        }
        text += line + "\n";
    }
    // A key the database lacks gets no line, and its old line has already been left out.
    for (const char *key : {"virtualHWVersion", "toolsVersion"}) {
        char *value = DiskLibDB_Get(desc->ddb, key);
        if (value != NULL) {
            text += std::string(strcmp(key, "toolsVersion") == 0 ? "#vm|TOOLSVERSION " : "#vm|VERSION ") +
                    value + "\n";
            free(value);
        }
    }
    return DescriptorWriteFile(desc->fileName, 0, 0, (const uint8 *)text.data(), text.size());
}
