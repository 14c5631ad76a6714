// The files a clipboard or a drag carries between host and guest: the names they get on the
// other side, where they are on the host (or the guest's own block, kept as received), the
// URIs of a URI list and their total size. Its serialised form is clipboard slot 2:
//
//   uint64 total size, uint32 R, uint32 F, R bytes of NUL-ended names, F bytes of full paths
//
// (little-endian, packed). The full-path block is local (NUL-ended host paths), cross-platform
// (per path a uint32 length and the path's CP name under "root") or the received block.
// Slot 4 is uint64 total size, uint32 L, L bytes of NUL-ended URIs.
#pragma once

#include <string>
#include <vector>

#include "cpClipboard.h"
#include "dynbuf.h"
#include "vm_basic_types.h"

class DnDFileList {
public:
    void Clear();

    void SetFileSize(uint64 size) { mFileSize = size; }
    uint64 GetFileSize() const { return mFileSize; }

    // Both do nothing while a received full-path block is kept.
    void AddFile(const std::string &fullPath, const std::string &relPath);
    void SetFiles(const std::vector<std::string> &fullPaths,
                  const std::vector<std::string> &relPaths);

    std::vector<std::string> GetRelPaths() const { return mRelPaths; }
    std::vector<std::string> GetUris() const { return mUris; }
    std::string GetRelPathsStr() const;
    std::string GetFullPathsStr(bool local) const;
    // From NUL-separated pieces (a missing final NUL is supplied); an empty text does nothing.
    void SetRelPathsStr(const std::string &names);
    void SetUrisStr(const std::string &uris);

    // Appends the slot 2 form; false only without an output.
    bool ToCPClipboard(DynBuf *out, bool local) const;
    // Read a slot 2 / slot 4 item. False, with the list unchanged, for no bytes, length 0
    // and an item shorter than its header and the blocks it announces.
    bool FromCPClipboard(const void *buf, size_t len);
    bool FromUriClipboard(const void *buf, size_t len);

    // The blocks of a slot 2 item as they stand; false when it is shorter than its header
    // and the blocks it announces.
    static bool ReadBlocks(const void *buf, size_t len, uint64 *fileSize, std::string *relBlock,
                           std::string *fullBlock);
    // The guest's NUL-separated names as clip's file list (slot 2) without full paths,
    // replacing the one there; false when it cannot be stored.
    static bool SetGuestNames(CPClipboard *clip, const std::vector<uint8> &names);
    // A received name that may be joined below a folder: not empty, not absolute, no ".."
    // component, no NUL.
    static bool IsSafeRelPath(const std::string &name);

private:
    std::vector<std::string> mRelPaths;
    std::vector<std::string> mFullPaths;
    std::vector<std::string> mUris;
    std::string mFullPathsStr;  // while not empty, mFullPaths stays empty
    uint64 mFileSize = 0;
};
