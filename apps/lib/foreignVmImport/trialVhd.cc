/*
 * Reads a disk archive through the external unrar tool and turns its disk images into VMDK files.
 * Constructing TrialVhdConfig lists the archive: a callback sorts the members into disks and
 * documents, and the constructor then adds a fixed CD drive and network. Extraction happens later,
 * member by member, through ExtractArchiveMember. TrialVhdDisk uses that to unpack its image
 * beside the target and then creates a child disk on top of it. Progress and cancellation travel
 * back through a relay on the stack of ConvertToVmdk.
 */
#include "trialVhd.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "createParam.h"
#include "diskLib.h"
#include "file.h"
#include "guestOsInfo.h"
#include "hostinfo.h"
#include "lineReader.h"
#include "log.h"
#include "reconfig.h"
#include "unicode.h"

namespace {

const size_t kMaxListingLine = 4096;

bool EndsWithNoCase(const std::string &text, const char *suffix)
{
    size_t n = strlen(suffix);
    // The length test comes first, because a shorter text would put the pointer before its start.
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// A member the extractor may be given: a relative name that stays below the destination,
// cannot be taken for an option and holds no control character.
bool MemberNameUsable(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name[0] == '-') {
        return false;
    }
    // Unsigned bytes matter here: as signed values, the bytes of UTF-8 letters would be negative
    // and count as control characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    size_t start = 0;
    // Compares whole components, so "a/../b" is refused while "a..b" passes. The loop also runs
    // when start equals the size, which is the empty part after a final slash; the next step then
    // moves past the end and stops it.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) {
            end = name.size();
        }
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// "<size><one separator><member>": false when the line names no member.
bool ParseListingLine(const std::string &line, uint64 *size, std::string *member)
{
    const char *text = line.c_str();
    char *end = NULL;
    *size = strtoull(text, &end, 0);
    // No digits, nothing after the number, or only a separator all mean no member. The order
    // matters, since end[1] may be read only when *end is not the terminator. "1048576 My
    // disk.vhd" gives size 1048576 and "My disk.vhd"; exactly one separator is skipped, so later
    // spaces stay in the name. The size may have been written even when the result is false.
    if (end == text || *end == '\0' || end[1] == '\0') {
        return false;
    }
    *member = std::string(end + 1);
    return true;
}

// Bundles the caller's callback with its data, because the relay has a single pointer for both.
struct ExtractRelayPair {
    ForeignDiskProgressFunc progress;
    void *data;
};

// The context is the relay, not the pair. A refusal is stored in it so that ConvertToVmdk can tell
// a cancelled extraction from a failed one. The pair's progress function is called unchecked and
// must not be null.
bool RelayPercent(int32 percent, void *context)
{
    UnarchiverExtractRelay *relay = (UnarchiverExtractRelay *)context;
    ExtractRelayPair *pair = (ExtractRelayPair *)relay->progressData;
    bool goOn = pair->progress((unsigned)percent, pair->data);
    relay->cancelled = !goOn;
    return goOn;
}

std::string DirectoryOf(const std::string &path)
{
    Unicode dir = NULL;
    File_SplitName(path.c_str(), NULL, &dir, NULL);
    // Copied before the split result is freed.
    std::string directory = dir != NULL ? dir : "";
    Unicode_Free(dir);
    return directory;
}

}  // namespace

uint64 TrialVhdHostMemoryMB(uint64 pages)
{
    // 262144 pages give 1025, which rounds down to 1024; 261632 pages give 1023, which rounds up
    // to 1024. At the upper limit the rounding adds one to 0xFFFFFFFF, which still fits because
    // the arithmetic is 64-bit.
    uint64 mb = std::min<uint64>(pages / 256 + 1, 0xFFFFFFFFull);
    return mb % 4 == 3 ? mb + 1 : mb - mb % 4;
}

TrialVhdConfig::TrialVhdConfig(const std::string &path)
{
    if (!File_Exists(path.c_str()) || !File_IsFile(path.c_str())) {
        Warning("%s: file '%s' not found or not file\n", "TrialVhdConfig", path.c_str());
        throw ImportException(7);
    }
    archivePath = path;
    const char *argv[] = {"unrar", "lb", "-c-", archivePath.c_str(), NULL};
    // The callback fills the lists and listingHasNoDisk through this pointer, so the flag has a
    // meaning only after the call returns.
    RunUnarchiver((char *const *)argv, ParseUnrarListing, this);
    if (listingHasNoDisk) {
        Warning("%s: file '%s' does not appear to be a RAR file\n", "ParseUnrarListing",
                archivePath.c_str());
        throw ImportException(7);
    }

    // The empty drive sits at IDE 1:0, apart from the archive's disks, which are put on the SCSI
    // bus.
    ForeignDiskEntry cdRom = {};
    cdRom.controller = 1;
    cdRom.bus = "ide";
    cdRoms.push_back(cdRom);
    networks.push_back({0, true, 1, "", "", ""});
}

void TrialVhdConfig::ParseUnrarListing(int fd, pid_t child, void *data)
{
    (void)child;
    TrialVhdConfig *self = (TrialVhdConfig *)data;
    FdLineReader reader(fd, kMaxListingLine);
    std::string line;
    bool sawDisk = false;
    // Ends at the closing marker or at the end of the input, whichever comes first.
    while (reader.Next(line) && strcasecmp(line.c_str(), "listing complete") != 0) {
        uint64 size = 0;
        std::string member;
        if (!ParseListingLine(line, &size, &member)) {
            continue;
        }
        // Checked before anything is stored, since stored names later become extractor arguments
        // and parts of file paths. A disk with a refused name does not count as a disk.
        if (!MemberNameUsable(member)) {
            Warning("%s: skipping member with an unusable name\n", "ParseUnrarListing");
            continue;
        }
        if (EndsWithNoCase(member, ".vhd")) {
            self->AddVhdDisk(member, size);
            sawDisk = true;
        } else {
            self->AddAuxFile(member);
        }
    }
    // Thrown by the constructor once the runner has reaped the extractor.
    self->listingHasNoDisk = !sawDisk;
}

void TrialVhdConfig::AddVhdDisk(const std::string &member, uint64 size)
{
    ForeignDiskEntry entry = {};
    entry.connected = true;
    // A name inside the archive, not a path on the host. The listed size goes into footprint
    // because TrialVhdDisk reports zero sizes.
    entry.path = member;
    entry.bus = "scsi";
    entry.footprint = size;
    hardDisks.push_back(entry);
    Log("%s: added disk %s size %llu\n", "AddVhdDisk", member.c_str(), (unsigned long long)size);
}

void TrialVhdConfig::AddAuxFile(const std::string &member)
{
    static const char *const documents[] = {"txt", "doc", "rtf", "htm", "html", "docx"};
    // Only the text after the last dot counts, in either case: "Docs/ReadMe.TXT" is kept, and a
    // name without a dot is logged and dropped.
    size_t dot = member.rfind('.');
    if (dot != std::string::npos) {
        for (const char *extension : documents) {
            if (strcasecmp(member.c_str() + dot + 1, extension) == 0) {
                readmeFiles.push_back(member);
                return;
            }
        }
    }
    Log("%s: ignoring miscellaneous file %s\n", "AddAuxFile", member.c_str());
}

std::string TrialVhdConfig::GetDisplayName()
{
    // Without a slash, rfind gives npos and adding one wraps to 0, so the whole name is used.
    // "/a/Trial.v2.exe" gives "Trial.v2".
    std::string name = archivePath.substr(archivePath.rfind('/') + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void TrialVhdConfig::GetAuxFiles(std::vector<std::string> &files)
{
    files.clear();
    const char *destination = ForeignVmImport_GetDestination();
    for (const std::string &member : readmeFiles) {
        // With no destination set, the bare member names are returned.
        if (destination == NULL) {
            files.push_back(member);
            continue;
        }
        Unicode joined = File_PathJoin(destination, member.c_str());
        files.push_back(joined);
        Unicode_Free(joined);
    }
}

void TrialVhdConfig::ExtractAuxFiles(const std::string &destination)
{
    for (const std::string &member : readmeFiles) {
        ExtractArchiveMember(member, destination, NULL, NULL);
    }
}

// When progress is given, progressData must point to an UnarchiverExtractRelay, although its type
// is void.
void TrialVhdConfig::ExtractArchiveMember(const std::string &member, const std::string &directory,
                                          bool (*progress)(int32 percent, void *data),
                                          void *progressData)
{
    // The "x" command keeps the member's folders, so "d/a.vhd" lands in a subfolder d;
    // ConvertToVmdk builds its path on that.
    const char *argv[] = {"unrar",           "x", "-c-", archivePath.c_str(), member.c_str(),
                          directory.c_str(), NULL};
    UnarchiverProgressData data = {progress, (UnarchiverExtractRelay *)progressData};
    RunUnarchiver((char *const *)argv, UnarchiverProgressReader, progress != NULL ? &data : NULL);
}

void TrialVhdConfig::SetGuestOS(int32 code)
{
    // Stored first, so the code is kept even when the memory query or the guest lookup fails;
    // memory then keeps its earlier value.
    osCode = code;
    unsigned int minPages = 0, pages = 0, freePages = 0;
    if (!Hostinfo_GetMemoryInfoInPages(&minPages, &pages, &freePages)) {
        return;
    }
    GuestOsInfo info;
    if (GuestOsInfo_Lookup(0, ConfigFile_OSCodeToGuestOSString(code).c_str(),
                           TrialVhdHostMemoryMB(pages), &info)) {
        memory = (uint32)info.recommendedMemoryMB;
    }
}

void TrialVhdDisk::GetDiskSizes(uint64 *capacity, uint64 *footprint)
{
    if (capacity != NULL) {
        *capacity = 0;
    }
    if (footprint != NULL) {
        *footprint = 0;
    }
}

// Only the extraction reports progress. The result is a child of the unpacked VHD, which must
// therefore remain in place for the VMDK to be readable.
void TrialVhdDisk::ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options,
                                 int32 adapterType, ForeignDiskProgressFunc progress,
                                 void *progressData)
{
    (void)options;
    (void)adapterType;
    if (archive == NULL) {
        Warning("%s: no archive to extract %s from\n", "ConvertToVmdk", memberName.c_str());
        throw ImportException(9);
    }
    std::string directory = DirectoryOf(vmdkPath);
    ExtractRelayPair pair = {progress, progressData};
    UnarchiverExtractRelay relay = {RelayPercent, &pair, false};
    archive->ExtractArchiveMember(memberName, directory, RelayPercent, &relay);
    // Tested before the image is opened, because a cancelled extraction may leave it incomplete.
    // Code 3 marks the cancellation; the other failures here throw 9.
    if (relay.cancelled) {
        throw ImportException(3);
    }
    // Relies on the directory ending in a slash: "/out/" and "d/a.vhd" give "/out/d/a.vhd".
    std::string vhd = directory + memberName;
    DiskHandle parent = NULL;
    DiskLibError err = DiskLib_Open(vhd.c_str(), 0, NULL, &parent);
    if (!DISKLIB_IS_SUCCESS(err)) {
        Warning("%s: unable to open source disk %s: %s\n", "ConvertToVmdk", vhd.c_str(),
                DiskLib_Err2String(err));
    } else {
        DiskLibCreateParam param;
        memset(&param, 0, sizeof param);
        param.createType = DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        param.fileName = (char *)vmdkPath.c_str();
        err = DiskLib_CreateChild(parent, &param, NULL, NULL);
        if (!DISKLIB_IS_SUCCESS(err)) {
            Warning("%s: unable to create child for source disk %s: %s\n", "ConvertToVmdk",
                    vhd.c_str(), DiskLib_Err2String(err));
        }
        // Closed whether or not the child was created, and before the throw below, so that the
        // handle is not lost.
        DiskLib_Close(parent);
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        throw ImportException(9);
    }
}
