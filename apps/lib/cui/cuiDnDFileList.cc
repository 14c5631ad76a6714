#include "cuiDnDFileList.h"

#include "cpNameUtil.h"
#include "dndInt.h"

namespace {

// The longest cross-platform name of one path.
const size_t kCPNameMax = 1124;
const size_t kListHeader = 16;  // size, R, F
const size_t kUriHeader = 12;   // size, L

uint64 GetU64(const uint8 *in)
{
    return (uint64)DnDGetU32(in) | (uint64)DnDGetU32(in + 4) << 32;
}

void PutU32(std::string *out, uint32 value)
{
    uint8 bytes[4];
    DnDPutU32(bytes, value);
    out->append(reinterpret_cast<const char *>(bytes), sizeof bytes);
}

std::vector<std::string> SplitAtNul(std::string text)
{
    if (text.back() != '\0') {
        text.push_back('\0');
    }
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
        pieces.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
    return pieces;
}

std::string JoinWithNul(const std::vector<std::string> &pieces)
{
    std::string joined;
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
    std::string names = GetRelPathsStr();
    std::string paths = GetFullPathsStr(local);
    if (out == nullptr) {
        return false;
    }
    return DnDAppendU32(out, (uint32)mFileSize) && DnDAppendU32(out, (uint32)(mFileSize >> 32)) &&
           DnDAppendU32(out, (uint32)names.size()) && DnDAppendU32(out, (uint32)paths.size()) &&
           DynBuf_Append(out, names.data(), names.size()) &&
           DynBuf_Append(out, paths.data(), paths.size());
}

bool DnDFileList::ReadBlocks(const void *buf, size_t len, uint64 *fileSize, std::string *relBlock,
                             std::string *fullBlock)
{
    const uint8 *in = static_cast<const uint8 *>(buf);
    if (in == nullptr || len < kListHeader) {
        return false;
    }
    uint64 relLen = DnDGetU32(in + 8);
    uint64 fullLen = DnDGetU32(in + 12);
    if (kListHeader + relLen + fullLen > len) {
        return false;
    }
    *fileSize = GetU64(in);
    relBlock->assign(reinterpret_cast<const char *>(in + kListHeader), relLen);
    fullBlock->assign(reinterpret_cast<const char *>(in + kListHeader + relLen), fullLen);
    return true;
}

bool DnDFileList::IsSafeRelPath(const std::string &name)
{
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        size_t end = slash == std::string::npos ? name.size() : slash;
        if (name.compare(start, end - start, "..") == 0) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool DnDFileList::FromCPClipboard(const void *buf, size_t len)
{
    uint64 fileSize = 0;
    std::string relBlock;
    std::string fullBlock;
    if (!ReadBlocks(buf, len, &fileSize, &relBlock, &fullBlock)) {
        return false;
    }
    mRelPaths.clear();
    mFullPaths.clear();
    mFileSize = fileSize;
    SetRelPathsStr(relBlock);
    mFullPathsStr = fullBlock;
    return true;
}

bool DnDFileList::FromUriClipboard(const void *buf, size_t len)
{
    const uint8 *in = static_cast<const uint8 *>(buf);
    if (in == nullptr || len < kUriHeader) {
        return false;
    }
    uint64 uriLen = DnDGetU32(in + 8);
    if (kUriHeader + uriLen > len) {
        return false;
    }
    mUris.clear();
    mFileSize = GetU64(in);
    SetUrisStr(std::string(reinterpret_cast<const char *>(in + kUriHeader), uriLen));
    return true;
}
