// An image in memory: the input is its start, zeros follow up to a fixed size. It is opened,
// every entry of the root and of its subdirectories read, then a file is created, written and
// deleted, so corrupt layouts, chains and directories meet every path of the library.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fsImageFAT.h"
#include "fuzzSupport.h"

namespace {

const size_t kImageSize = 4 << 20;

// pos may lie past the end of bytes but not past kImageSize: MemSeek, MemRead and MemWrite each
// check this before moving it, so kImageSize - pos cannot wrap.
struct Memory {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};

Memory *Mem(FSImageOps *ops) { return static_cast<Memory *>(ops->priv); }

Bool MemOpen(FSImageOps *, const char *, int, int) { return TRUE; }
Bool MemSeek(FSImageOps *ops, int64 offset)
{
    // The sign is tested before the cast, which would turn -1 into a huge value. An offset equal
    // to kImageSize is accepted; a non-empty read or write there then fails.
    if (offset < 0 || (uint64_t)offset > kImageSize) {
        return FALSE;
    }
    Mem(ops)->pos = (size_t)offset;
    return TRUE;
}
Bool MemRead(FSImageOps *ops, void *buf, size_t length, size_t *done)
{
    Memory *m = Mem(ops);
    *done = 0;
    // All or nothing: a request crossing the fixed end fails with *done at 0 and pos unmoved.
    if (length > kImageSize - m->pos) {
        return FALSE;
    }
    // Only the stored part is copied. With 600 bytes stored, pos 512 and length 512, have is 88
    // and 424 zeros follow.
    size_t have = m->pos < m->bytes.size() ? std::min(length, m->bytes.size() - m->pos) : 0;
    if (have != 0) {
        memcpy(buf, m->bytes.data() + m->pos, have);
    }
    memset(static_cast<uint8_t *>(buf) + have, 0, length - have);
    m->pos += length;
    *done = length;
    return TRUE;
}
Bool MemWrite(FSImageOps *ops, const void *buf, size_t length, size_t *done)
{
    Memory *m = Mem(ops);
    *done = 0;
    if (length > kImageSize - m->pos) {
        return FALSE;
    }
    // resize zero-fills any gap between the old end and pos, matching what MemRead returned for it
    // before.
    if (m->bytes.size() < m->pos + length) {
        m->bytes.resize(m->pos + length);
    }
    memcpy(m->bytes.data() + m->pos, buf, length);
    m->pos += length;
    *done = length;
    return TRUE;
}
Bool MemClose(FSImageOps *) { return TRUE; }

// Directories are opened from depths 0 and 1 only, so a directory whose entries lead back to
// itself cannot recurse without end.
void ReadAll(FSImageFAT_Dir *dir, int depth)
{
    int count = FSImageFAT_CountEntries(dir);
    for (int i = 0; i < count && i < 64; i++) {
        Bool found = FALSE, isDir = FALSE;
        char *name = nullptr;
        if (FSImageFAT_GetEntry(dir, i, &found, &name, &isDir, nullptr, nullptr) != FSIMAGE_SUCCESS ||
            !found) {
            break;
        }
        if (isDir && depth < 2 && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) {
            FSImageFAT_Dir *sub = nullptr;
            if (FSImageFAT_OpenDir(dir, name, &sub) == FSIMAGE_SUCCESS) {
                ReadAll(sub, depth + 1);
                FSImageFAT_Close(sub);
            }
        } else if (!isDir) {
            FSImageFAT_File *file = nullptr;
            if (FSImageFAT_OpenFile(dir, name, &file) == FSIMAGE_SUCCESS) {
                uint8_t buf[4096];
                int64 got = 0;
                FSImageFAT_ReadFile(file, 0, buf, sizeof buf, &got);
                FSImageFAT_Close(file);
            }
        }
        free(name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    if (size > kImageSize) {
        return 0;
    }
    Memory mem;
    // A copy, because MemWrite changes and grows the bytes while the input must stay untouched.
    mem.bytes.assign(data, data + size);
    // priv points at mem even in the library's copy of the table, so mem must outlive img.
    FSImageOps ops = {MemOpen, MemSeek, MemRead, MemWrite, MemClose, &mem};
    FSImageFAT_Image *img = nullptr;
    if (FSImageFAT_Open(&ops, "image", FSIMAGE_MODE_READWRITE, &img) != FSIMAGE_SUCCESS) {
        return 0;
    }
    FSImageFAT_Dir *root = nullptr;
    if (FSImageFAT_OpenRoot(img, &root) == FSIMAGE_SUCCESS) {
        ReadAll(root, 0);
        FSImageFAT_File *file = nullptr;
        if (FSImageFAT_CreateFile(root, "fuzz.txt", &file) == FSIMAGE_SUCCESS) {
            // On 512-byte clusters 1500 bytes need three and 10 need one, so the later shrink
            // meets a chain longer than the new size.
            static const char kText[1500] = "written by the fuzz target";
            int64 n = 0;
            FSImageFAT_WriteFile(file, 0, kText, sizeof kText, &n);
            FSImageFAT_SetFileSize(file, 10);
            FSImageFAT_Close(file);
            FSImageFAT_DeleteFile(root, "fuzz.txt");
        }
        FSImageFAT_Close(root);
    }
    FSImageFAT_Close(img);
    return 0;
}
