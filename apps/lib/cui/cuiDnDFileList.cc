/*
 * Converts file lists between vectors of strings and the packed blocks of clipboard slots 2 and 4.
 * A list built with AddFile or SetFiles is encoded when it is asked for; one read by
 * FromCPClipboard keeps the sender's full-path block undecoded, and GetFullPathsStr and
 * ToCPClipboard hand that block on unchanged. ViewBlocks does the bounds check for both
 * FromCPClipboard and ReadBlocks. Names are split and joined at NUL, so a piece cannot itself
 * contain one.
 */
#include "cuiDnDFileList.h"

#include <algorithm>
#include <string_view>

#include "cpNameUtil.h"
#include "dndInt.h"
#include "file.h"

namespace {

// The longest cross-platform name of one path.
const size_t kCPNameMax = 1124;
const size_t kListHeader = 16;  // size, R, F
const size_t kUriHeader = 12;   // size, L

uint64 GetU64(const uint8 *in)
{
    // The low word comes first, so the bytes 0 0 0 0 1 0 0 0 give 4294967296. The cast must
    // precede the shift, because shifting a 32-bit value by 32 is undefined.
    return (uint64)DnDGetU32(in) | (uint64)DnDGetU32(in + 4) << 32;
}

void PutU32(std::string *out, uint32 value)
{
    uint8 bytes[4];
    DnDPutU32(bytes, value);
    out->append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

// Every NUL-ended piece; a missing final NUL is supplied.
std::vector<std::string> SplitAtNul(std::string_view text)
{
    std::vector<std::string> pieces;
    pieces.reserve(std::count(text.begin(), text.end(), '\0') + 1);
    while (!text.empty()) {
        // Without a NUL, find gives npos and min turns it into the end of the text. "a\0b" and
        // "a\0b\0" both give a and b, while "a\0\0b" keeps an empty piece in the middle.
        size_t nul = std::min(text.find('\0'), text.size());
        pieces.emplace_back(text.substr(0, nul));
        text.remove_prefix(std::min(nul + 1, text.size()));
    }
    return pieces;
}

// The blocks of a slot 2 item, inside it.
bool ViewBlocks(const void *buf, size_t len, uint64 *fileSize, std::string_view *relBlock,
                std::string_view *fullBlock)
{
    const uint8 *in = static_cast<const uint8 *>(buf);
    if (in == nullptr || len < kListHeader) {
        return false;
    }
    // The lengths come from the sender. Held in 64 bits, their sum with the header cannot wrap: R
    // = 6 and F = 4 need 26 bytes, so a 25-byte item is refused.
    uint64 relLen = DnDGetU32(in + 8);
    uint64 fullLen = DnDGetU32(in + 12);
    if (kListHeader + relLen + fullLen > len) {
        return false;
    }
    const char *blocks = reinterpret_cast<const char *>(in + kListHeader);
    *fileSize = GetU64(in);
    *relBlock = std::string_view(blocks, relLen);
    *fullBlock = std::string_view(blocks + relLen, fullLen);
    return true;
}

// The length of the pieces, each followed by NUL.
size_t JoinedSize(const std::vector<std::string> &pieces)
{
    size_t size = pieces.size();
    for (const std::string &piece : pieces) {
        size += piece.size();
    }
    return size;
}

bool AppendJoined(DynBuf *out, const std::vector<std::string> &pieces)
{
    for (const std::string &piece : pieces) {
        // The extra byte is the NUL that c_str() guarantees, so the total written equals
        // JoinedSize.
        if (!DynBuf_Append(out, piece.c_str(), piece.size() + 1)) {
            return false;
        }
    }
    return true;
}

std::string JoinWithNul(const std::vector<std::string> &pieces)
{
    std::string joined;
    joined.reserve(JoinedSize(pieces));
    for (const std::string &piece : pieces) {
        joined += piece;
        joined.push_back('\0');
    }
    return joined;
}

}  // namespace

void DnDFileList::Clear()
{
    mRelPaths.clear();
    mFullPaths.clear();
    mUris.clear();
    mFullPathsStr.clear();
    mFileSize = 0;
}

void DnDFileList::AddFile(const std::string &fullPath, const std::string &relPath)
{
    // The received block cannot be extended with host paths, so additions are dropped until Clear,
    // or until an item with an empty full-path block is read.
    if (!mFullPathsStr.empty()) {
        return;
    }
    mRelPaths.push_back(relPath);
    mFullPaths.push_back(fullPath);
}

void DnDFileList::SetFiles(const std::vector<std::string> &fullPaths,
                           const std::vector<std::string> &relPaths)
{
    if (!mFullPathsStr.empty()) {
        return;
    }
    mFullPaths = fullPaths;
    mRelPaths = relPaths;
}

std::string DnDFileList::GetRelPathsStr() const
{
    return JoinWithNul(mRelPaths);
}

std::string DnDFileList::GetFullPathsStr(bool local) const
{
    // A received block wins whatever local says, since its encoding is the sender's.
    if (!mFullPathsStr.empty()) {
        return mFullPathsStr;
    }
    if (local) {
        return JoinWithNul(mFullPaths);
    }
    std::string block;
    char name[kCPNameMax];
    for (const std::string &path : mFullPaths) {
        int len = CPNameUtil_PosixPathToRootName(path.c_str(), sizeof name, name);
        // The length prefix ends each name, so no NUL is stored. A path whose conversion gives a
        // negative length is left out of the block.
        if (len >= 0) {
            PutU32(&block, (uint32)len);
            block.append(name, (size_t)len);
        }
    }
    return block;
}

void DnDFileList::SetRelPathsStr(const std::string &names)
{
    if (!names.empty()) {
        mRelPaths = SplitAtNul(names);
    }
}

void DnDFileList::SetUrisStr(const std::string &uris)
{
    if (!uris.empty()) {
        mUris = SplitAtNul(uris);
    }
}

bool DnDFileList::ToCPClipboard(DynBuf *out, bool local) const
{
    if (out == nullptr) {
        return false;
    }
    // The local block is written in place; the others are made first.
    bool inPlace = local && mFullPathsStr.empty();
    std::string paths = inPlace ? std::string() : GetFullPathsStr(local);
    // Both lengths stand in the header ahead of the data, so they are computed before anything is
    // appended. For /h/a named a, in local form, R is 2, F is 5 and the item takes 16 + 2 + 5 = 23
    // bytes.
    size_t namesSize = JoinedSize(mRelPaths);
    size_t pathsSize = inPlace ? JoinedSize(mFullPaths) : paths.size();
    DynBuf_Enlarge(out, out->size + kListHeader + namesSize + pathsSize);
    return DnDAppendU32(out, (uint32)mFileSize) && DnDAppendU32(out, (uint32)(mFileSize >> 32)) &&
           DnDAppendU32(out, (uint32)namesSize) && DnDAppendU32(out, (uint32)pathsSize) &&
           AppendJoined(out, mRelPaths) &&
           (inPlace ? AppendJoined(out, mFullPaths)
                    : DynBuf_Append(out, paths.data(), paths.size()));
}

bool DnDFileList::ReadBlocks(const void *buf, size_t len, uint64 *fileSize, std::string *relBlock,
                             std::string *fullBlock)
{
    std::string_view rel;
    std::string_view full;
    if (!ViewBlocks(buf, len, fileSize, &rel, &full)) {
        return false;
    }
    relBlock->assign(rel);
    fullBlock->assign(full);
    return true;
}

bool DnDFileList::SetGuestNames(CPClipboard *clip, const std::vector<uint8> &names)
{
    DnDFileList list;
    // Splitting and joining again supplies a missing final NUL: "a\0b" is stored with R = 4 and F
    // = 0. Empty names leave a bare header.
    list.SetRelPathsStr(std::string(names.begin(), names.end()));
    DynBuf item;
    DynBuf_Init(&item);
    bool stored = list.ToCPClipboard(&item, false) &&
                  CPClipboard_SetItem(clip, CPFORMAT_FILELIST, item.data, item.size);
    DynBuf_Destroy(&item);
    return stored;
}

bool DnDFileList::IsSafeRelPath(const std::string &name)
{
    // The NUL test comes before the C call, which would see only the part up to the first NUL.
    return !name.empty() && name[0] != '/' && name.find('\0') == std::string::npos &&
           !File_HasDotDotComponent(name.c_str());
}

bool DnDFileList::FromCPClipboard(const void *buf, size_t len)
{
    uint64 fileSize = 0;
    std::string_view rel;
    std::string_view full;
    if (!ViewBlocks(buf, len, &fileSize, &rel, &full)) {
        return false;
    }
    // Host paths must go when a received block takes over. Nothing is changed before the item has
    // passed ViewBlocks, and the strings are copied, so buf need not outlive the call.
    mFullPaths.clear();
    mFileSize = fileSize;
    mRelPaths = SplitAtNul(rel);
    mFullPathsStr.assign(full);
    return true;
}

bool DnDFileList::FromUriClipboard(const void *buf, size_t len)
{
    const uint8 *in = static_cast<const uint8 *>(buf);
    if (in == nullptr || len < kUriHeader) {
        return false;
    }
    // As in ViewBlocks, the 64-bit sum cannot wrap. Bytes after the announced block are ignored.
    uint64 uriLen = DnDGetU32(in + 8);
    if (kUriHeader + uriLen > len) {
        return false;
    }
    mFileSize = GetU64(in);
    mUris = SplitAtNul(std::string_view(reinterpret_cast<const char *>(in + kUriHeader), uriLen));
    return true;
}
