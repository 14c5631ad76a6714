// ISO 9660 image reader. Every read is a fresh 2048-byte read at the needed position; records
// are parsed in place in one sector buffer and never trusted beyond it.
#include "iso9660.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "file.h"
#include "fileIO.h"

// State of one open image: the descriptors found at opening, the root record where path lookups
// start, and the features in use. It holds no read position, so several open directories and files
// can share one handle.
struct Iso9660Handle {
    FileIODescriptor file;
    uint32 mode;
    // What is in use rather than what was asked for: the plain bit is set at opening, the Joliet
    // and Rock Ridge bits are added once found.
    uint32 features;
    // Bytes to skip before the System Use entries of a record, except in the root's own "."; 0
    // unless the root's SP entry sets it.
    uint32 suspSkip;
    // Heap copies of whole descriptor sectors, freed by FreeHandle; svd stays NULL when Joliet was
    // not requested.
    uint8 *pvd;
    uint8 *svd;
    // The root's directory record: 33 fixed bytes and a one-byte name.
    uint8 root[34];
};

namespace {

const uint32 kSector = ISO9660_SECTOR_SIZE;
const uint32 kDescriptorStart = 16;
// Bounds the scan to sectors 16 to 99 when no terminator turns up.
const uint32 kMaxDescriptors = 84;
// Record fields (ECMA-119 directory record).
const uint32 kRecExtent = 2;
const uint32 kRecSize = 10;
const uint32 kRecDate = 18;
const uint32 kRecFlags = 25;
const uint32 kRecNameLen = 32;
const uint32 kRecName = 33;
// A chain of continuation areas longer than this is a loop.
const uint32 kMaxContinuations = 64;
// Nesting of ExtractDirectory; the 1024-byte path bound usually ends it first.
const uint32 kMaxExtractDepth = 128;

// ISO 9660 stores the 32-bit numbers of a record twice, little-endian first, so reading at the
// start of the field takes the first copy. The casts come before the shifts because a byte of 0x80
// or more shifted by 24 would overflow an int.
uint32 Le32(const uint8 *p)
{
    return (uint32)p[0] | (uint32)p[1] << 8 | (uint32)p[2] << 16 | (uint32)p[3] << 24;
}

uint16 Le16(const uint8 *p)
{
    return (uint16)(p[0] | p[1] << 8);
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

// 0, or 2 on any failure; a read past the end of the image is a failure too.
int ReadSector(Iso9660Handle *h, uint64 sector, uint8 *buf)
{
    // sector is 64 bits wide so that the product is too: sector 0x200000 already lies at 4 GiB.
    return FileIO_Pread(&h->file, buf, kSector, sector * kSector) == FILEIO_SUCCESS
               ? ISO9660_OK
               : ISO9660_ERR_IO;
}

uint32 RecordLength(const uint8 *rec)
{
    return rec[0];
}

// A record is usable when its name fits inside it.
bool RecordIsSound(const uint8 *rec, uint32 room)
{
    // The order of the tests matters: the name length byte is read only after len is known to
    // cover it and to stay inside the sector.
    uint32 len = rec[0];
    return len >= kRecName && len <= room && kRecName + rec[kRecNameLen] <= len;
}

// "." and ".." are stored as a one-byte name of 0 or 1, not as text.
bool IsSelfOrParent(const uint8 *rec)
{
    return rec[kRecNameLen] == 1 && (rec[kRecName] == 0 || rec[kRecName] == 1);
}

// Where the System Use area starts: after the name and its pad byte.
uint32 SystemUseStart(const uint8 *rec)
{
    uint32 nameLen = rec[kRecNameLen];
    // The pad byte makes the start even: a 12-byte name gives 33 + 12 + 1 = 46, a 1-byte name
    // gives 34 with no pad.
    return kRecName + nameLen + (nameLen % 2 == 0 ? 1 : 0);
}

// ---- System Use entries ----

bool TableHas(Iso9660SuspTable table, const uint8 *sig)
{
    // Each table names the entries one kind of caller wants; the rest are passed over. CE and ST
    // are in all three because they steer the walk itself: without CE the continuation areas would
    // be missed.
    static const char *const root[] = {"ER", "CE", "ST", NULL};
    static const char *const name[] = {"NM", "CL", "PL", "RE", "CE", "ST", NULL};
    static const char *const entry[] = {"PX", "TF", "PN", "CE", "ST", NULL};
    const char *const *rows = table == ISO9660_SUSP_TABLE_ROOT   ? root
                              : table == ISO9660_SUSP_TABLE_NAME ? name
                                                                 : entry;
    for (; *rows != NULL; rows++) {
        if (sig[0] == (*rows)[0] && sig[1] == (*rows)[1]) {
            return true;
        }
    }
    return false;
}

// Leaves an empty name rather than a shortened one, which could match another file.
void NameFailed(Iso9660SuspInfo *info)
{
    info->nmLength = 0;
    info->nmName[0] = '\0';
    info->flags |= ISO9660_SUSP_NM_DONE;
}

void AppendName(Iso9660SuspInfo *info, const char *bytes, uint32 len)
{
    // The >= keeps one byte for the terminating NUL.
    if (info->nmLength + len >= ISO9660_NAME_SIZE) {
        NameFailed(info);
        return;
    }
    memcpy(info->nmName + info->nmLength, bytes, len);
    info->nmLength += len;
    info->nmName[info->nmLength] = '\0';
}

void HandleNM(const uint8 *e, uint32 len, Iso9660SuspInfo *info)
{
    if (len < 5) {
        NameFailed(info);
        return;
    }
    uint8 flags = e[4];
    switch (flags) {
    case 0:
    case 1:
        AppendName(info, (const char *)e + 5, len - 5);
        break;
    case 2:
        AppendName(info, ".", 1);
        break;
    case 4:
        AppendName(info, "..", 2);
        break;
    case 32: {
        // gethostname may leave out the NUL when it cuts a long name, so the last byte is kept
        // back and set by hand.
        char host[257];
        if (gethostname(host, sizeof host - 1) != 0) {
            NameFailed(info);
            return;
        }
        host[sizeof host - 1] = '\0';
        AppendName(info, host, (uint32)strlen(host));
        break;
    }
    default:
        NameFailed(info);
        return;
    }
    // Flag 1 says that the name goes on in another NM entry, so pieces add up: "long" with flag 1,
    // then "name" with flag 0, gives "longname".
    if (flags != 1) {
        info->flags |= ISO9660_SUSP_NM_DONE;
    }
}

// The digits of a long-form time stamp field; anything but digits counts as 0.
uint32 Digits(const uint8 *p, int n)
{
    uint32 v = 0;
    for (int i = 0; i < n; i++) {
        // A bad character keeps its place as a 0, so "19x5" reads as 1905.
        v = v * 10 + (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : 0);
    }
    return v;
}

void HandleTF(const uint8 *e, uint32 len, Iso9660SuspInfo *info)
{
    if (len < 5) {
        return;
    }
    info->tfFlags = e[4];
    // Bit 0x80 selects 17-byte stamps in text form instead of 7-byte binary ones. Only the stamp
    // of bit 0 is kept; when present it comes first, right after the flags byte.
    uint32 stamp = (e[4] & 0x80) ? 17 : 7;
    if ((e[4] & 1) && 5 + stamp <= len) {
        memcpy(info->tfStamp, e + 5, stamp);
    } else {
        // With the stamp missing or cut off, clearing bit 0 keeps Iso9660_ReadDir from using
        // tfStamp, which was not filled.
        info->tfFlags &= (uint8)~1;
    }
    info->flags |= ISO9660_SUSP_TF;
}

// Stores one entry's fields in info and sets its flag. The fields mean something only while that
// flag is set, since Iso9660ParseSUSP does not clear them all first. An entry too short for its
// fields is ignored, without an error.
void HandleEntry(const uint8 *e, uint32 len, Iso9660SuspInfo *info)
{
    const char *sig = (const char *)e;
    if (memcmp(sig, "ER", 2) == 0) {
        // Byte 4 is the length of the identifier and the text starts at byte 8, so the 10
        // characters need an entry of at least 18 bytes.
        if (len >= 18 && e[4] == 10 && e[7] == 1 && memcmp(e + 8, "RRIP_1991A", 10) == 0) {
            info->flags |= ISO9660_SUSP_RRIP;
        }
    } else if (memcmp(sig, "CE", 2) == 0) {
        if (len >= 24) {
            // The numbers take 8 bytes each, both byte orders, hence the steps of 8 from byte 4.
            // Nothing is read here; Iso9660ParseSUSP follows the area after the current walk. With
            // several CE entries in one area the last one counts.
            info->ceSector = Le32(e + 4);
            info->ceOffset = Le32(e + 12);
            info->ceLength = Le32(e + 20);
            info->flags |= ISO9660_SUSP_CE;
        }
    } else if (memcmp(sig, "ST", 2) == 0) {
        info->flags |= ISO9660_SUSP_ST;
    } else if (memcmp(sig, "NM", 2) == 0) {
        HandleNM(e, len, info);
    } else if (memcmp(sig, "CL", 2) == 0 || memcmp(sig, "PL", 2) == 0) {
        if (len >= 8) {
            info->linkLocation = Le32(e + 4);
            info->flags |= ISO9660_SUSP_LINK;
        }
    } else if (memcmp(sig, "RE", 2) == 0) {
        info->flags |= ISO9660_SUSP_RE;
    } else if (memcmp(sig, "PX", 2) == 0) {
        if (len >= 32) {
            // 16 bits are enough for the file type and permission bits of a POSIX mode.
            info->pxMode = (uint16)Le32(e + 4);
            info->pxLinks = (uint16)Le32(e + 12);
            info->pxUid = Le32(e + 20);
            info->pxGid = Le32(e + 28);
            info->flags |= ISO9660_SUSP_PX;
        }
    } else if (memcmp(sig, "PN", 2) == 0) {
        if (len >= 20) {
            info->pnHigh = Le32(e + 4);
            info->pnLow = Le32(e + 12);
            info->flags |= ISO9660_SUSP_PN;
        }
    } else if (memcmp(sig, "TF", 2) == 0) {
        HandleTF(e, len, info);
    }
}

// Walks the entries of area[0, end); stops after ST or at a malformed length.
void WalkArea(const uint8 *area, uint32 end, Iso9660SuspTable table, Iso9660SuspInfo *info)
{
    uint32 pos = 0;
    // pos never passes end, because a length beyond the rest is refused below; the unsigned
    // subtraction therefore cannot wrap.
    while (end - pos >= 4) {
        const uint8 *e = area + pos;
        uint32 len = e[2];
        // A length below 4 would not cover the entry's own header, and 0 would keep the loop on
        // the same spot forever.
        if (len < 4 || len > end - pos) {
            break;
        }
        if (e[3] == 1 && TableHas(table, e)) {
            HandleEntry(e, len, info);
            if (info->flags & ISO9660_SUSP_ST) {
                break;
            }
        }
        pos += len;
        if (end - pos < 4) {
            break;
        }
    }
}

// ---- Names ----

bool IsRootSelf(const Iso9660Handle *h, const uint8 *rec)
{
    // The extent is compared as well because every directory has a "." record; only the root's own
    // one points at the root.
    return rec[kRecNameLen] == 1 && rec[kRecName] == 0 &&
           Le32(rec + kRecExtent) == Le32(h->root + kRecExtent);
}

// UCS-2 (big-endian) to UTF-8; surrogate pairs are joined. False for an odd length, a NUL
// or a lone surrogate, and when the name does not fit in size - 1 bytes.
bool JolietToUtf8(const uint8 *p, uint32 len, char *out, uint32 size)
{
    if (len % 2 != 0) {
        return false;
    }
    uint32 o = 0;
    for (uint32 i = 0; i < len; i += 2) {
        uint32 c = (uint32)p[i] << 8 | p[i + 1];
        // Joins a pair only when both bytes of the second half are there. D83D DE00 becomes
        // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A half left alone stays in the surrogate range
        // and is refused just below.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < len) {
            uint32 low = (uint32)p[i + 2] << 8 | p[i + 3];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        char enc[4];
        uint32 n;
        if (c < 0x80) {
            enc[0] = (char)c;
            n = 1;
        } else if (c < 0x800) {
            enc[0] = (char)(0xC0 | c >> 6);
            enc[1] = (char)(0x80 | (c & 0x3F));
            n = 2;
        } else if (c < 0x10000) {
            enc[0] = (char)(0xE0 | c >> 12);
            enc[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            enc[2] = (char)(0x80 | (c & 0x3F));
            n = 3;
        } else {
            enc[0] = (char)(0xF0 | c >> 18);
            enc[1] = (char)(0x80 | ((c >> 12) & 0x3F));
            enc[2] = (char)(0x80 | ((c >> 6) & 0x3F));
            enc[3] = (char)(0x80 | (c & 0x3F));
            n = 4;
        }
        // Checked before copying, for the whole character and the final NUL.
        if (o + n >= size) {
            out[o] = '\0';  // cut at a character boundary
            return false;
        }
        memcpy(out + o, enc, n);
        o += n;
    }
    out[o] = '\0';
    return true;
}

// A name that names no file of its own: it would reach outside its directory on the host.
bool NameIsUnsafe(const char *name, uint32 len)
{
    return memchr(name, '/', len) != NULL || memchr(name, '\0', len) != NULL ||
           (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}

// ---- Directories ----

bool CheckHandle(const Iso9660Handle *h)
{
    // The gate of the calls that read through a handle: NULL and handles opened for writing are
    // refused.
    return h != NULL && h->mode != ISO9660_MODE_WRITE;
}

// Finds the directory named comp among the records of dir (extent, size); fills the
// extent and size of the match.
int FindSubdir(Iso9660Handle *h, uint32 extent, uint32 size, const std::string &comp,
               uint32 *outExtent, uint32 *outSize)
{
    uint8 buf[kSector];
    char name[ISO9660_NAME_SIZE];
    // The counters are 64 bits wide: with a size close to 4 GiB a 32-bit done would wrap and never
    // reach it. A size larger than the image ends with the read error of the first missing sector.
    for (uint64 done = 0, sector = extent; done < size; done += kSector, sector++) {
        int err = ReadSector(h, sector, buf);
        if (err != ISO9660_OK) {
            return err;
        }
        // Records do not cross sectors, so a zero length byte means that the rest of this sector
        // is unused and the next one follows.
        for (uint32 off = 0; off <= kSector - 1 && buf[off] != 0;) {
            const uint8 *rec = buf + off;
            if (!RecordIsSound(rec, kSector - off)) {
                return ISO9660_ERR_BADIMAGE;
            }
            // A record whose name cannot be produced ends the search with that error, even if the
            // wanted directory comes later.
            err = Iso9660GetName(h, rec, name, sizeof name);
            if (err != ISO9660_OK) {
                return err;
            }
            // The match is exact, including case. "." and ".." work as path parts too, since
            // Iso9660GetName gives those names to the matching records.
            if ((rec[kRecFlags] & 2) && comp == name) {
                *outExtent = Le32(rec + kRecExtent);
                *outSize = Le32(rec + kRecSize);
                return ISO9660_OK;
            }
            off += RecordLength(rec);
        }
    }
    return ISO9660_ERR_NOTFOUND;
}

// The directory part before the last separator and the name after it.
void SplitPath(const char *path, std::string *dir, std::string *name)
{
    std::string p = path;
    // "docs/a.txt" gives "docs" and "a.txt", "a.txt" gives "" and "a.txt", and "docs/" gives
    // "docs" and "", which Iso9660_Extract takes as a request for the folder.
    size_t cut = p.find_last_of("/\\");
    if (cut == std::string::npos) {
        *dir = "";
        *name = p;
    } else {
        *dir = p.substr(0, cut);
        *name = p.substr(cut + 1);
    }
}

// Reads dir's entries until one is named name.
int FindEntry(Iso9660Handle *h, const std::string &dirPath, const std::string &name,
              Iso9660DirEntry *entry)
{
    Iso9660Dir *dir;
    int err = Iso9660_OpenDir(h, dirPath.c_str(), &dir);
    if (err != ISO9660_OK) {
        return err;
    }
    // Stays in force both when the list ends and when reading it fails. entry is the scratch space
    // of the loop, so it holds the wanted record only on ISO9660_OK.
    int result = ISO9660_ERR_NOTFOUND;
    while (Iso9660_ReadDir(h, dir, entry) == ISO9660_OK) {
        if (name == entry->name) {
            result = ISO9660_OK;
            break;
        }
    }
    Iso9660_CloseDir(h, dir);
    return result;
}

// Copies the entry's data into the open descriptor.
int CopyData(Iso9660Handle *h, const Iso9660DirEntry *entry, int fd)
{
    Iso9660File *file;
    int err = Iso9660_OpenFile(h, entry, &file);
    if (err != ISO9660_OK) {
        return err;
    }
    uint8 chunk[kSector];
    for (;;) {
        // Set again each time because Iso9660_ReadFile replaces it with the count it read: 5000
        // bytes arrive as 2048, 2048 and 904. An empty file ends at the first call, with nothing
        // written.
        uint32 len = sizeof chunk;
        err = Iso9660_ReadFile(h, file, chunk, &len);
        if (err == ISO9660_END) {
            err = ISO9660_OK;
            break;
        }
        if (err != ISO9660_OK) {
            break;
        }
        // A short write counts as a failure; the rest is not tried again. The descriptor stays
        // open for the caller to close.
        if (write(fd, chunk, len) != (ssize_t)len) {
            err = ISO9660_ERR_IO;
            break;
        }
    }
    Iso9660_CloseFile(h, file);
    return err;
}

// A host folder below the target: an existing real folder (no link) or a new one.
bool MakeHostDir(const std::string &path)
{
    struct stat st;
    // lstat looks at the path itself, so a link to a folder is not taken for a folder and
    // extraction does not leave the target through it.
    if (lstat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    return mkdir(path.c_str(), 0700) == 0;
}

int ExtractDirectory(Iso9660Handle *h, const std::string &imageDir, const std::string &hostDir,
                     uint32 depth)
{
    // Stops an image whose directories lead back to one of their ancestors, which would otherwise
    // recurse without end.
    if (depth > kMaxExtractDepth) {
        return ISO9660_ERR_IO;
    }
    Iso9660Dir *dir;
    int err = Iso9660_OpenDir(h, imageDir.c_str(), &dir);
    if (err != ISO9660_OK) {
        return err;
    }
    // On the heap because each level of the recursion needs one and it contains a whole name
    // buffer.
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    if (entry == NULL) {
        Iso9660_CloseDir(h, dir);
        return ISO9660_ERR_NOMEM;
    }
    for (;;) {
        err = Iso9660_ReadDir(h, dir, entry);
        if (err != ISO9660_OK) {
            break;
        }
        std::string name = entry->name;
        // Following these would extract the same directory again or climb to its parent.
        if (name == "." || name == "..") {
            continue;
        }
        if (!entry->isDir) {
            // hostDir is a folder here, so Iso9660_ExtractEntry appends the entry's name and
            // checks it itself; the branches below do the same work for folders.
            err = Iso9660_ExtractEntry(h, entry, hostDir.c_str());
        } else if (hostDir.size() + name.size() + 1 > ISO9660_NAME_SIZE ||
                   imageDir.size() + name.size() + 1 > ISO9660_NAME_SIZE) {
            err = ISO9660_ERR_IO;
        } else if (NameIsUnsafe(name.data(), (uint32)name.size()) || name.empty()) {
            err = ISO9660_ERR_INVAL;
        } else {
            std::string sub = hostDir + "/" + name;
            // The listing of this level goes on undisturbed afterwards: each level has its own
            // Iso9660Dir, and the shared handle keeps no position.
            err = MakeHostDir(sub) ? ExtractDirectory(h, imageDir + "/" + name, sub, depth + 1)
                                   : ISO9660_ERR_IO;
        }
        if (err != ISO9660_OK) {
            break;
        }
    }
    free(entry);
    Iso9660_CloseDir(h, dir);
    // Reaching the end of the list is the normal way out. After any other error the files and
    // folders already written stay on the host.
    return err == ISO9660_END ? ISO9660_OK : err;
}

std::string TakeFullPath(const char *path)
{
    // File_FullPath hands over a heap string, freed here; failure becomes "", which the callers
    // report as ISO9660_ERR_IO.
    char *full = File_FullPath(path);
    std::string result = full != NULL ? full : "";
    free(full);
    return result;
}

// Does not close the file: a caller that got it open closes it first. Descriptors not loaded are
// NULL, which free accepts.
void FreeHandle(Iso9660Handle *h)
{
    free(h->pvd);
    free(h->svd);
    free(h);
}

// Step 2 of opening: the volume descriptors from sector 16.
int ScanDescriptors(Iso9660Handle *h, uint32 features)
{
    uint8 buf[kSector];
    for (uint32 i = 0; i < kMaxDescriptors; i++) {
        FileIOResult res = FileIO_Pread(&h->file, buf, kSector, (uint64)(kDescriptorStart + i) * kSector);
        // An image that ends without a terminator is accepted here; the checks after the loop
        // decide whether enough was found.
        if (res == FILEIO_READ_ERROR_EOF) {
            break;
        }
        if (res != FILEIO_SUCCESS) {
            return ISO9660_ERR_IO;
        }
        if (memcmp(buf + 1, "CD001", 5) != 0) {
            return ISO9660_ERR_BADIMAGE;
        }
        if (buf[0] == 255) {
            break;
        }
        // Picks the slot for this descriptor type. The first of a kind wins, later ones are passed
        // over, and a type 2 descriptor matters only when Joliet was requested.
        uint8 **copy = buf[0] == 1 ? &h->pvd
                       : buf[0] == 2 && (features & ISO9660_FEATURE_JOLIET) ? &h->svd
                                                                            : NULL;
        if (copy == NULL || *copy != NULL) {
            continue;
        }
        *copy = (uint8 *)malloc(kSector);
        if (*copy == NULL) {
            return ISO9660_ERR_NOMEM;
        }
        memcpy(*copy, buf, kSector);
        if (buf[0] == 2) {
            // The three escape sequences that Joliet defines for its UCS-2 levels. The copy is
            // already in the handle when this fails; Iso9660_Open frees it.
            const uint8 *esc = buf + 88;
            bool ucs2 = esc[0] == '%' && esc[1] == '/' &&
                        (esc[2] == '@' || esc[2] == 'C' || esc[2] == 'E');
            if ((buf[7] & 1) || !ucs2) {
                return ISO9660_ERR_BADIMAGE;
            }
            h->features |= ISO9660_FEATURE_JOLIET;
        }
    }
    if (h->pvd == NULL) {
        return ISO9660_ERR_BADIMAGE;
    }
    if ((features & ISO9660_FEATURE_JOLIET) && h->svd == NULL) {
        return ISO9660_ERR_NOJOLIET;
    }
    uint16 block = Le16(h->pvd + 128);
    // block & (block - 1) clears the lowest set bit, so it is 0 just for powers of two: 2048
    // passes, 2050 leaves 2048 and fails.
    if (block == 0 || (block & (block - 1)) != 0) {
        return ISO9660_ERR_BADIMAGE;
    }
    // This choice decides which directory tree later calls see, as all path lookups start from
    // root. The record sits at byte 156 in both kinds of descriptor.
    memcpy(h->root, (h->svd != NULL ? h->svd : h->pvd) + 156, sizeof h->root);
    return ISO9660_OK;
}

// Step 4 of opening: Rock Ridge is in use when the root's "." record carries an ER entry
// for RRIP_1991A. Any trouble here leaves the image without Rock Ridge.
void DetectRockRidge(Iso9660Handle *h)
{
    uint8 buf[kSector];
    // The first record of a directory is its own ".", so the one at offset 0 is the root's.
    if (ReadSector(h, Le32(h->root + kRecExtent), buf) != ISO9660_OK ||
        !RecordIsSound(buf, kSector)) {
        return;
    }
    uint32 start = SystemUseStart(buf);
    uint32 len = RecordLength(buf);
    // An SP entry has 7 bytes, and the length test makes sure that the last of them, the skip
    // count, still belongs to the record. It must be first in the area, where no skip applies yet.
    if (len > start + 6 && memcmp(buf + start, "SP", 2) == 0 && buf[start + 2] == 7 &&
        buf[start + 3] == 1 && buf[start + 4] == 0xBE && buf[start + 5] == 0xEF) {
        h->suspSkip = buf[start + 6];
    }
    Iso9660SuspInfo *info = (Iso9660SuspInfo *)malloc(sizeof *info);
    if (info == NULL) {
        return;
    }
    if (Iso9660ParseSUSP(h, buf, ISO9660_SUSP_TABLE_ROOT, info) == ISO9660_OK &&
        (info->flags & ISO9660_SUSP_RRIP)) {
        h->features |= ISO9660_FEATURE_ROCKRIDGE;
    }
    free(info);
}

}  // namespace

// Gathers the entries of one record that table asks for: first those inside the record, then those
// of the continuation areas it points to. info is set up here, so the caller need not clear it,
// but its fields count only where the flags say so.
int Iso9660ParseSUSP(Iso9660Handle *h, const uint8 *rec, Iso9660SuspTable table,
                     Iso9660SuspInfo *info)
{
    uint32 start = SystemUseStart(rec);
    if (!IsRootSelf(h, rec)) {
        start += h->suspSkip;
    }
    info->flags = 0;
    info->nmLength = 0;
    info->nmName[0] = '\0';
    info->ceLength = 0;
    uint32 end = RecordLength(rec);
    // A skip count larger than the area leaves nothing to walk, and end - start would wrap.
    if (start < end) {
        WalkArea(rec + start, end - start, table, info);
    }
    uint8 buf[kSector];
    // ceLength doubles as the signal for more work: it is cleared before each area is walked, and
    // only a new CE entry in that area sets it again.
    for (uint32 hops = 0; (info->flags & ISO9660_SUSP_CE) && info->ceLength != 0; hops++) {
        if (hops >= kMaxContinuations) {
            break;  // a chain that loops back ends here
        }
        if (ReadSector(h, info->ceSector, buf) != ISO9660_OK) {
            // Entries found so far stay in info, though the call fails.
            return ISO9660_ERR_BADIMAGE;
        }
        uint32 offset = info->ceOffset;
        uint32 length = info->ceLength;
        info->ceLength = 0;
        if (offset >= kSector) {
            break;
        }
        // The area is cut at the end of its sector: offset 2000 and length 100 leave 48 bytes.
        // Comparing against the remainder avoids adding two numbers from the image, which could
        // overflow.
        uint32 areaEnd = length > kSector - offset ? kSector - offset : length;
        // ST ends one area, not the chain. Left set, it would stop the next walk after its first
        // handled entry.
        info->flags &= ~(uint32)ISO9660_SUSP_ST;
        WalkArea(buf + offset, areaEnd, table, info);
    }
    return ISO9660_OK;
}

// Writes the record's name as a C string, from Rock Ridge if in use, else Joliet, else the plain
// identifier. The caller must have checked the record with RecordIsSound. An empty name can be
// returned as a success; the extraction code refuses it before building a host path.
int Iso9660GetName(Iso9660Handle *h, const uint8 *rec, char *buffer, uint32 size)
{
    uint32 nameLen = rec[kRecNameLen];
    const uint8 *name = rec + kRecName;
    // The smallest buffer that holds ".." and its NUL.
    if (size < 3) {
        return ISO9660_ERR_INVAL;
    }
    if (IsSelfOrParent(rec)) {
        strcpy(buffer, name[0] == 0 ? "." : "..");
        return ISO9660_OK;
    }
    uint32 len;
    if (h->features & ISO9660_FEATURE_ROCKRIDGE) {
        Iso9660SuspInfo *info = (Iso9660SuspInfo *)malloc(sizeof *info);
        if (info == NULL) {
            return ISO9660_ERR_NOMEM;
        }
        int err = Iso9660ParseSUSP(h, rec, ISO9660_SUSP_TABLE_NAME, info);
        len = info->nmLength;
        if (err == ISO9660_OK && len >= size) {
            err = ISO9660_ERR_INVAL;
        }
        if (err == ISO9660_OK) {
            memcpy(buffer, info->nmName, len);
            buffer[len] = '\0';
        }
        free(info);
        if (err != ISO9660_OK) {
            return err;
        }
    } else if (h->features & ISO9660_FEATURE_JOLIET) {
        if (!JolietToUtf8(name, nameLen, buffer, size)) {
            return ISO9660_ERR_INVAL;
        }
        len = (uint32)strlen(buffer);
    } else {
        if (nameLen >= size) {
            return ISO9660_ERR_INVAL;
        }
        memcpy(buffer, name, nameLen);
        buffer[nameLen] = '\0';
        len = nameLen;
        // Drops the version number: "README.TXT;1" becomes "README.TXT", with len 10.
        const void *semi = memrchr(buffer, ';', nameLen);
        if (semi != NULL) {
            len = (uint32)((const char *)semi - buffer);
            buffer[len] = '\0';
        }
    }
    // Names holding "/" or NUL, and "." or ".." on an ordinary record, name no host file.
    if (NameIsUnsafe(buffer, len)) {
        buffer[0] = '\0';
        return ISO9660_ERR_INVAL;
    }
    return ISO9660_OK;
}

// Opens an image and finds its naming. A missing Joliet tree fails the call when requested, while
// missing Rock Ridge does not; Iso9660_GetFeatures tells them apart. *handle is set only on
// success, and the caller then releases it with Iso9660_Close.
int Iso9660_Open(const char *path, uint32 features, uint32 mode, Iso9660Handle **handle)
{
    if (path == NULL || handle == NULL) {
        return ISO9660_ERR_INVAL;
    }
    // Zeroed memory matters: ScanDescriptors takes a non-NULL pvd or svd as already found, and
    // FreeHandle frees both.
    Iso9660Handle *h = (Iso9660Handle *)calloc(1, sizeof *h);
    if (h == NULL) {
        return ISO9660_ERR_NOMEM;
    }
    h->mode = mode;
    h->features = ISO9660_FEATURE_PLAIN;
    FileIO_Invalidate(&h->file);
    if (FileIO_Open(&h->file, path, FILEIO_OPEN_ACCESS_READ, FILEIO_OPEN) != FILEIO_SUCCESS) {
        FreeHandle(h);
        return ISO9660_ERR_IO;
    }
    int err = ScanDescriptors(h, features);
    // Comes after the scan because it reads the root directory through h->root.
    if (err == ISO9660_OK && (features & ISO9660_FEATURE_ROCKRIDGE)) {
        DetectRockRidge(h);
    }
    if (err != ISO9660_OK) {
        FileIO_Close(&h->file);
        FreeHandle(h);
        return err;
    }
    *handle = h;
    return ISO9660_OK;
}

// The handle is gone afterwards even when closing the file failed, so the call must not be
// repeated. NULL is accepted.
int Iso9660_Close(Iso9660Handle *h)
{
    if (h == NULL) {
        return ISO9660_OK;
    }
    bool failed = FileIO_Close(&h->file);
    FreeHandle(h);
    return failed ? ISO9660_ERR_IO : ISO9660_OK;
}

// Tries a full open for each request and sets one bit per success. A file that cannot be opened
// gives a mask of 0, still with ISO9660_OK.
int Iso9660_Probe(const char *path, uint32 *mask)
{
    static const uint32 requests[] = {ISO9660_FEATURE_PLAIN, ISO9660_FEATURE_JOLIET,
                                      ISO9660_FEATURE_ROCKRIDGE};
    uint32 result = 0;
    for (uint32 i = 0; i < 3; i++) {
        Iso9660Handle *h;
        if (Iso9660_Open(path, requests[i], ISO9660_MODE_READ, &h) == ISO9660_OK) {
            result |= 1u << i;
            Iso9660_Close(h);
        }
    }
    if (mask != NULL) {
        *mask = result;
    }
    return ISO9660_OK;
}

uint32 Iso9660_GetFeatures(const Iso9660Handle *h)
{
    return h != NULL ? h->features : 0;
}

int Iso9660_OpenDir(Iso9660Handle *h, const char *path, Iso9660Dir **dir)
{
    if (!CheckHandle(h) || path == NULL || dir == NULL) {
        return ISO9660_ERR_INVAL;
    }
    // Starts at the root and goes down one path part at a time. Empty parts are skipped, so "",
    // "/" and "//" all mean the root and "docs/" equals "docs".
    uint32 extent = Le32(h->root + kRecExtent);
    uint32 size = Le32(h->root + kRecSize);
    for (const char *p = path; *p != '\0';) {
        if (IsSeparator(*p)) {
            p++;
            continue;
        }
        const char *end = p;
        while (*end != '\0' && !IsSeparator(*end)) {
            end++;
        }
        // extent and size are passed by value as well as by address, so the result can replace
        // them for the next part.
        int err = FindSubdir(h, extent, size, std::string(p, end), &extent, &size);
        if (err != ISO9660_OK) {
            return err;
        }
        p = end;
    }
    Iso9660Dir *d = (Iso9660Dir *)malloc(sizeof *d);
    if (d == NULL) {
        return ISO9660_ERR_NOMEM;
    }
    d->curSector = d->firstSector = extent;
    d->size = size;
    d->offset = 0;
    *dir = d;
    return ISO9660_OK;
}

// Delivers the next record and moves on. ISO9660_END marks the end of the directory. When the
// record or its name is bad the position does not move, so another call meets the same record
// again.
int Iso9660_ReadDir(Iso9660Handle *h, Iso9660Dir *dir, Iso9660DirEntry *entry)
{
    if (!CheckHandle(h) || dir == NULL || entry == NULL) {
        return ISO9660_ERR_INVAL;
    }
    uint8 buf[kSector];
    const uint8 *rec;
    for (;;) {
        // The distance from the start of the directory, compared with its size: 2 sectors on at
        // offset 100 is 4196.
        uint64 pos = (uint64)(dir->curSector - dir->firstSector) * kSector + dir->offset;
        if (pos >= dir->size) {
            return ISO9660_END;
        }
        // A record that ended exactly at the sector's end leaves offset at 2048, so the read is
        // skipped and the next sector comes up.
        if (dir->offset < kSector) {
            int err = ReadSector(h, dir->curSector, buf);
            if (err != ISO9660_OK) {
                return err;
            }
            rec = buf + dir->offset;
            if (rec[0] != 0) {
                break;
            }
        }
        dir->curSector++;
        dir->offset = 0;
    }
    if (!RecordIsSound(rec, kSector - dir->offset)) {
        return ISO9660_ERR_BADIMAGE;
    }
    int err = Iso9660GetName(h, rec, entry->name, sizeof entry->name);
    if (err != ISO9660_OK) {
        return err;
    }
    entry->extent = Le32(rec + kRecExtent);
    entry->size = Le32(rec + kRecSize);
    entry->isDir = (rec[kRecFlags] & 2) ? 2 : 0;
    memcpy(entry->date, rec + kRecDate, sizeof entry->date);
    entry->mode = 0;
    entry->uid = entry->gid = 0;
    err = ISO9660_OK;
    if (h->features & ISO9660_FEATURE_ROCKRIDGE) {
        Iso9660SuspInfo *info = (Iso9660SuspInfo *)malloc(sizeof *info);
        if (info == NULL) {
            return ISO9660_ERR_NOMEM;
        }
        // A second parse, with another table: the one in Iso9660GetName collected name entries
        // only. Its error is kept and returned at the end, once the entry has been filled.
        err = Iso9660ParseSUSP(h, rec, ISO9660_SUSP_TABLE_ENTRY, info);
        if (info->flags & ISO9660_SUSP_PX) {
            entry->mode = info->pxMode;
            entry->uid = info->pxUid;
            entry->gid = info->pxGid;
        }
        if ((info->flags & ISO9660_SUSP_TF) && (info->tfFlags & 1)) {
            const uint8 *t = info->tfStamp;
            if (info->tfFlags & 0x80) {
                // Turns the text stamp into the 7-byte form of a directory record, whose year
                // counts from 1900: "2024" gives 124. The hundredths at 14 and 15 have no place
                // there, and byte 16, the time zone, is binary in both forms.
                entry->date[0] = (uint8)(Digits(t, 4) - 1900);
                entry->date[1] = (uint8)Digits(t + 4, 2);
                entry->date[2] = (uint8)Digits(t + 6, 2);
                entry->date[3] = (uint8)Digits(t + 8, 2);
                entry->date[4] = (uint8)Digits(t + 10, 2);
                entry->date[5] = (uint8)Digits(t + 12, 2);
                entry->date[6] = t[16];
            } else {
                memcpy(entry->date, t, 7);
            }
        }
        free(info);
    }
    // Moves on even if the attributes could not be read, so the next call continues behind this
    // record.
    dir->offset += RecordLength(rec);
    return err;
}

int Iso9660_RewindDir(Iso9660Handle *h, Iso9660Dir *dir)
{
    (void)h;
    if (dir == NULL) {
        return ISO9660_ERR_INVAL;
    }
    dir->curSector = dir->firstSector;
    dir->offset = 0;
    return ISO9660_OK;
}

int Iso9660_CloseDir(Iso9660Handle *h, Iso9660Dir *dir)
{
    (void)h;
    free(dir);
    return ISO9660_OK;
}

// Copies the extent and size, so the entry may be reused or freed while the file is open.
// Directories are refused.
int Iso9660_OpenFile(Iso9660Handle *h, const Iso9660DirEntry *entry, Iso9660File **file)
{
    if (!CheckHandle(h) || entry == NULL || file == NULL || entry->isDir) {
        return ISO9660_ERR_INVAL;
    }
    Iso9660File *f = (Iso9660File *)malloc(sizeof *f);
    if (f == NULL) {
        return ISO9660_ERR_NOMEM;
    }
    f->extent = entry->extent;
    f->size = entry->size;
    f->pos = 0;
    *file = f;
    return ISO9660_OK;
}

// *length is the room in buffer on entry and the count read on success. At the end of the file, or
// on an error, it and the position stay unchanged.
int Iso9660_ReadFile(Iso9660Handle *h, Iso9660File *file, void *buffer, uint32 *length)
{
    if (!CheckHandle(h) || file == NULL || buffer == NULL || length == NULL) {
        return ISO9660_ERR_INVAL;
    }
    if (file->pos >= file->size) {
        return ISO9660_END;
    }
    // Limits the read to what is left: at position 4096 of 5000, a request for 2048 becomes 904.
    uint32 want = *length < file->size - file->pos ? *length : file->size - file->pos;
    uint64 at = (uint64)file->extent * kSector + file->pos;
    if (FileIO_Pread(&h->file, buffer, want, at) != FILEIO_SUCCESS) {
        return ISO9660_ERR_IO;
    }
    file->pos += want;
    *length = want;
    return ISO9660_OK;
}

int Iso9660_CloseFile(Iso9660Handle *h, Iso9660File *file)
{
    (void)h;
    free(file);
    return ISO9660_OK;
}

// Writes one file to hostPath, or into it under the entry's own name if it is an existing folder.
// The new file gets mode 0600; the mode, owner and date from the image are not applied.
int Iso9660_ExtractEntry(Iso9660Handle *h, const Iso9660DirEntry *entry, const char *hostPath)
{
    if (!CheckHandle(h) || entry == NULL || hostPath == NULL || entry->isDir) {
        return ISO9660_ERR_INVAL;
    }
    std::string target = TakeFullPath(hostPath);
    if (target.empty()) {
        return ISO9660_ERR_IO;
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (File_IsDirectory(target.c_str())) {
        // The entry comes from the caller, so its name is checked again here: strnlen returning
        // the full size means that there is no NUL in it.
        size_t len = strnlen(entry->name, sizeof entry->name);
        if (len == 0 || len == sizeof entry->name || NameIsUnsafe(entry->name, (uint32)len)) {
            return ISO9660_ERR_INVAL;
        }
        target += "/";
        target += entry->name;
        flags |= O_NOFOLLOW;  // the name came from the image: never write through a link
    }
    int fd = open(target.c_str(), flags, 0600);
    if (fd < 0) {
        return ISO9660_ERR_IO;
    }
    int err = CopyData(h, entry, fd);
    // A failed close can be the first sign of lost data, so it counts, but it does not replace an
    // earlier error.
    if (close(fd) != 0 && err == ISO9660_OK) {
        err = ISO9660_ERR_IO;
    }
    return err;
}

int Iso9660_ExtractFile(Iso9660Handle *h, const char *imagePath, const char *hostPath)
{
    if (!CheckHandle(h) || imagePath == NULL || hostPath == NULL) {
        return ISO9660_ERR_INVAL;
    }
    std::string dir, name;
    SplitPath(imagePath, &dir, &name);
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    if (entry == NULL) {
        return ISO9660_ERR_NOMEM;
    }
    // Any failure to find the entry, a read error included, is reported as not found, whereas
    // Iso9660_Extract passes the code on. A directory found here is refused by
    // Iso9660_ExtractEntry.
    int err = FindEntry(h, dir, name, entry) == ISO9660_OK
                  ? Iso9660_ExtractEntry(h, entry, hostPath)
                  : ISO9660_ERR_NOTFOUND;
    free(entry);
    return err;
}

// Puts the contents of imageDir straight into hostDir. hostDir must already exist, as only the
// folders below it are created.
int Iso9660_ExtractDirectory(Iso9660Handle *h, const char *imageDir, const char *hostDir)
{
    if (!CheckHandle(h) || imageDir == NULL || hostDir == NULL) {
        return ISO9660_ERR_INVAL;
    }
    std::string host = TakeFullPath(hostDir);
    if (host.empty()) {
        return ISO9660_ERR_IO;
    }
    return ExtractDirectory(h, imageDir, host, 0);
}

// Extracts a file or a whole folder, whichever the path names; NULL, "" and "/" stand for the
// entire image. A folder's contents land directly in hostPath, without a folder of its name.
int Iso9660_Extract(Iso9660Handle *h, const char *imagePath, const char *hostPath)
{
    if (!CheckHandle(h) || hostPath == NULL) {
        return ISO9660_ERR_INVAL;
    }
    if (imagePath == NULL) {
        imagePath = "";
    }
    std::string dir, name;
    SplitPath(imagePath, &dir, &name);
    if (name.empty()) {
        return Iso9660_ExtractDirectory(h, dir.c_str(), hostPath);
    }
    Iso9660DirEntry *entry = (Iso9660DirEntry *)malloc(sizeof *entry);
    if (entry == NULL) {
        return ISO9660_ERR_NOMEM;
    }
    int err = FindEntry(h, dir, name, entry);
    if (err == ISO9660_OK) {
        err = entry->isDir ? Iso9660_ExtractDirectory(h, imagePath, hostPath)
                           : Iso9660_ExtractEntry(h, entry, hostPath);
    }
    free(entry);
    return err;
}
