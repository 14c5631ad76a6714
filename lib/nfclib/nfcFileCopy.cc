// Copies and moves on this host: a kind's own clone, block-by-block local copies, and moves
// of files and whole directory trees with one progress over all of them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "file.h"
#include "nfcInt.h"
#include "str.h"
#include "utilMem.h"

namespace {

// Relays one item's percent as the share of the whole move it stands for.
struct MoveProgress {
    // Counted in the units of Traverse: one for a directory, its size for a file. done covers the
    // finished items, current the one under way and total the whole tree.
    uint64 done;
    uint64 current;
    uint64 total;
    NfcProgressFn progress;
    void *data;
};

// Adds the finished part of the current item to the finished items. With done 300, current 200 and
// total 1000, an item at 50 percent gives 300 + 100 = 400, so the caller is told 40. Without a
// caller's callback it answers TRUE, which lets the copy go on.
Bool RelayMoveProgress(void *data, int percent)
{
    MoveProgress *relay = (MoveProgress *)data;
    if (relay->progress == NULL) {
        return TRUE;
    }
    uint64 total = relay->total != 0 ? relay->total : 1;
    uint64 reached = relay->done + (uint64)percent * relay->current / 100;
    return relay->progress(relay->data, (int)(reached * 100 / total));
}

std::string Joined(const std::string &dir, const char *name)
{
    char *path = Str_Asprintf(NULL, "%s%c%s", dir.c_str(), '/', name);
    std::string joined = path;
    free(path);
    return joined;
}

// dirs lists a directory before the ones found inside it, and MakeTargetDirs relies on that order
// to create parents first. total is at least 1 once Traverse has begun, since the root itself
// counts.
struct Tree {
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, uint64>> files;
    uint64 total = 0;
};

// Breadth first from root: every directory counts one unit, every file its size.
int Traverse(const std::string &root, Tree *tree)
{
    tree->dirs.push_back(root);
    tree->total = 1;
    // The loop goes by index because dirs grows while it is walked, and dir is a copy because
    // push_back may move the elements. The walk ends when no listed directory adds another one.
    for (size_t i = 0; i < tree->dirs.size(); i++) {
        std::string dir = tree->dirs[i];
        char **names = NULL;
        int count = File_ListDirectory(dir.c_str(), &names);
        if (count < 0) {
            return NFC_FILE_ERROR;
        }
        for (int n = 0; n < count; n++) {
            std::string path = Joined(dir, names[n]);
            if (File_IsDirectory(path.c_str())) {
                tree->dirs.push_back(path);
                tree->total += 1;
            } else {
                // A size that is negative or zero adds no units, but the file stays in the list
                // and is still copied.
                int64 size = File_GetSize(path.c_str());
                uint64 bytes = size > 0 ? (uint64)size : 0;
                tree->files.emplace_back(path, bytes);
                tree->total += bytes;
            }
            free(names[n]);
        }
        free(names);
    }
    NfcLogDebug("NfcFile_MoveExplicit: Finished directory traversal.Files=%d, Directores=%d",
                (int)tree->files.size(), (int)tree->dirs.size());
    return NFC_SUCCESS;
}

// The destination of a path below the source root.
std::string Mapped(const std::string &path, const std::string &root, const std::string &dst)
{
    size_t prefix = root.size();
    // A root given as /a/b/ is cut at 4 characters instead of 5, so the slash stays with the rest
    // of the path. With root /a/b and dst /x, the path /a/b/c/d becomes /x/c/d.
    if (prefix > 1 && root[prefix - 1] == '/') {
        prefix--;
    }
    return dst + path.substr(std::min(prefix, path.size()));
}

// Existing directories are accepted, so a tree can be merged into one already there; anything else
// under a needed name stops the work. No file has been copied yet at that point.
int MakeTargetDirs(NfcSession *session, const Tree &tree, const std::string &root,
                   const std::string &dst, MoveProgress *relay)
{
    for (const std::string &dir : tree.dirs) {
        std::string target = Mapped(dir, root, dst);
        if (File_Exists(target.c_str())) {
            if (!File_IsDirectory(target.c_str())) {
                NfcLogError("NfcFile_MoveExplicit: Cannot overwrite non-directory file %s",
                            target.c_str());
                return NfcSetError(session, NFC_FILE_EXISTS, target.c_str(), "");
            }
        } else if (!File_CreateDirectory(target.c_str())) {
            NfcLogError("NfcFile_MoveExplicit: Failed to create target directory %s",
                        target.c_str());
            return NfcSetError(session, NFC_FILE_ERROR, target.c_str(), "");
        }
        // The relay adds the current item to done, so the directory is first reported as a
        // finished item of one unit and then moved into done; the other order would count it
        // twice.
        relay->current = 1;
        if (!RelayMoveProgress(relay, 100)) {
            NfcLogError("NfcFile_MoveExplicit: Callback requested a cancel");
            return NFC_SESSION_TERMINATED;
        }
        relay->done += 1;
    }
    NfcLogDebug("NfcFile_MoveExplicit: Completed making target directories");
    return NFC_SUCCESS;
}

// Runs in fixed steps: ask start, list the source, create the directories, handle the files one at
// a time, then remove the source if this is a move. The first failure ends it, and in a move the
// files handled before it have already left the source.
int MoveTree(NfcSession *session, const std::string &src, const std::string &dst, int flags,
             Bool copyOnly, const NfcFileCallbacks *callbacks)
{
    const char *verb = copyOnly ? "Copy" : "Move";
    if (callbacks != NULL && callbacks->start != NULL &&
        !callbacks->start(dst.c_str(), callbacks->startData)) {
        return NFC_SESSION_TERMINATED;
    }
    char *full = File_FullPath(src.c_str());
    std::string root = full != NULL ? full : src;
    free(full);
    Tree tree;
    if (Traverse(root, &tree) != NFC_SUCCESS) {
        return NfcSetError(session, NFC_FILE_ERROR, root.c_str(), "");
    }
    MoveProgress relay = {0, 0, tree.total, callbacks != NULL ? callbacks->progress : NULL,
                          callbacks != NULL ? callbacks->progressData : NULL};
    int code = MakeTargetDirs(session, tree, root, dst, &relay);
    // The loop condition also covers a failure of MakeTargetDirs, so no file is touched then.
    for (size_t i = 0; code == NFC_SUCCESS && i < tree.files.size(); i++) {
        const auto &[path, size] = tree.files[i];
        relay.current = size;
        // start was asked once for the whole tree, so the nested call gets none, and its
        // percentages go through the relay.
        NfcFileCallbacks nested = {NULL, NULL, RelayMoveProgress, &relay};
        code = NfcFile_MoveExplicit(session, path.c_str(), Mapped(path, root, dst).c_str(),
                                    flags, copyOnly, &nested);
        if (code != NFC_SUCCESS) {
            NfcLogError("NfcFile_MoveExplicit: %s failed for file %s", verb, path.c_str());
        }
        // The size noted by Traverse is added, not the bytes really copied, so done adds up to
        // total even if a file has changed meanwhile.
        relay.done += size;
    }
    if (code != NFC_SUCCESS) {
        return code;
    }
    NfcLogDebug("NfcFile_MoveExplicit: Completed %s files", copyOnly ? "copying" : "moving");
    if (!copyOnly) {
        // Reached only when every listed file was moved, as a failure has returned above.
        if (!File_DeleteDirectoryTree(root.c_str())) {
            NfcLogError("NfcFile_MoveExplicit: Failed to remove source directory-tree %s",
                        root.c_str());
            return NfcSetError(session, NFC_FILE_ERROR, root.c_str(), "");
        }
        NfcLogDebug("NfcFile_MoveExplicit: Deleted source directory-tree");
    }
    if (relay.progress != NULL) {
        relay.progress(relay.data, 100);
    }
    return NFC_SUCCESS;
}

// Copies the open source into the created destination block by block.
int CopyBlocks(NfcSession *session, NfcFile *src, NfcFile *dst, NfcProgressFn progress,
               void *progressData)
{
    size_t size = 0;
    uint8 *buffer = (uint8 *)NfcAllocIoBuffer(session, &size);
    if (buffer == NULL) {
        return NFC_NO_MEMORY;
    }
    int code = NFC_SUCCESS;
    for (;;) {
        ssize_t got = src->ops->read(src->impl, buffer, size);
        if (got < 0) {
            NfcLogError("NfcFile_LocalCopy: read failed\n");
            code = NfcSetError(session, NFC_FILE_ERROR, "Failed to read the file", "");
            break;
        }
        if (got == 0) {
            NfcLogDebug("NfcFile_LocalCopy: got eof\n");
            break;
        }
        ssize_t put = dst->ops->write(dst->impl, buffer, (size_t)got, progress, progressData);
        // A short write counts as a failure and is not retried, so a kind's write must return the
        // full length it was given.
        if (put != got) {
            NfcLogError("NfcFile_LocalCopy: write failed. expected %d, got  %d\n", (int)got,
                        (int)put);
            code = NfcSetError(session, NFC_FILE_ERROR, "Failed to write to the target file", "");
            break;
        }
        NfcNetThrottle(session, (size_t)got);
        // The percent comes from the destination, so it tells what was written and not what was
        // read.
        if (progress != NULL && !progress(progressData, dst->ops->progress(dst->impl))) {
            code = NFC_SESSION_TERMINATED;
            break;
        }
    }
    free(buffer);
    return code;
}

// Both paths are local (already translated); the destination must be free or replaceable.
int CheckCopyTarget(NfcSession *session, const char *from, const char *to, int flags)
{
    if (!File_Exists(from)) {
        return NfcSetError(session, NFC_FILE_MISSING, from, "");
    }
    if (!File_Exists(to)) {
        return NFC_SUCCESS;
    }
    // A file over a directory and a directory over a file are refused whatever the flags say. Two
    // directories pass and are merged; an existing file passes only with 0x10.
    if (File_IsDirectory(from) != File_IsDirectory(to)) {
        return NfcSetError(session, NFC_PATH_EXISTS,
                           "Either source or destination is a directory and other is not", from);
    }
    if (!File_IsDirectory(to) && !(flags & 0x10)) {
        return NfcSetError(session, NFC_FILE_EXISTS, "Cannot overwrite existing file", to);
    }
    return NFC_SUCCESS;
}

}  // namespace

// Lets the open source copy itself through its kind's clone, where NfcFile_LocalCopy passes the
// blocks itself. start sees the translated destination path and can refuse before the clone
// begins.
int NfcFile_Clone(NfcSession *session, const char *srcPath, const char *passphrase,
                  const char *dstPath, int type, int flags, NfcAcceptFn start, void *startData,
                  NfcProgressFn progress, void *progressData)
{
    NfcFile src = {};
    src.reading = 1;
    int code = NfcFile_Open(session, srcPath, passphrase, type, &src);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_Clone: Failed to open file\n");
        NfcFileClear(&src);
        return code;
    }
    NfcFileOpenParams params = {0, src.size, src.usage, flags};
    char *to = NfcFileLocalizePath(dstPath);
    if (start != NULL && !start(to, startData)) {
        code = NFC_SESSION_TERMINATED;
    } else {
        code = src.ops->clone(src.impl, to, &params, progress, progressData);
        NfcLogDebug("NfcFileClone: copy from %s -> %s %s.\n", srcPath, to,
                    code == NFC_SUCCESS ? "succeeded" : "failed");
        if (code != NFC_SUCCESS) {
            // The error text is taken before the source is closed, since it comes from the state
            // of the open kind.
            NfcSetError(session, code, "Failed to clone file", src.ops->errorText(src.impl));
        }
    }
    free(to);
    NfcFileClose(&src);
    NfcFileClear(&src);
    return code;
}

// Identical translated paths count as done without a copy. A directory goes to
// NfcFile_MoveExplicit as a copy, which comes back here once per file, and a single file is copied
// block by block. A destination that was created is deleted again when the copy fails or is
// refused.
int NfcFile_LocalCopy(NfcSession *session, const char *srcPath, const char *passphrase,
                      const char *dstPath, int type, int flags, NfcAcceptFn start,
                      void *startData, NfcProgressFn progress, void *progressData)
{
    if (dstPath == NULL || srcPath == NULL) {
        return NfcSetError(session, NFC_BAD_REQUEST, "NfcFile_LocalCopy", "");
    }
    char *from = NfcFileLocalizePath(srcPath);
    char *to = NfcFileLocalizePath(dstPath);
    int code = strcmp(from, to) == 0 ? NFC_SUCCESS : CheckCopyTarget(session, from, to, flags);
    if (code != NFC_SUCCESS || strcmp(from, to) == 0) {
        free(from);
        free(to);
        return code;
    }
    if (File_IsDirectory(from)) {
        NfcFileCallbacks callbacks = {start, startData, progress, progressData};
        code = NfcFile_MoveExplicit(session, from, to, flags, TRUE, &callbacks);
        free(from);
        free(to);
        return code;
    }
    NfcFile src = {};
    NfcFile dst = {};
    src.reading = 1;
    code = NfcFile_Open(session, from, passphrase, type, &src);
    if (code != NFC_SUCCESS) {
        NfcLogError("NfcFile_LocalCopy: Failed to open file\n");
    } else {
        // reading stays 0 in dst, so this is an open for writing. The source's size goes along
        // because the disk kind creates its disk by it and the raw and text kinds measure their
        // percent against it.
        dst.size = src.size;
        dst.usage = src.usage;
        dst.flags = flags;
        code = NfcFile_Open(session, to, NULL, type, &dst);
        Bool created = code == NFC_SUCCESS;  // a failed open removes what it created
        if (!created) {
            NfcLogError("NfcFile_LocalCopy: Open failed:\n");
        } else if (start != NULL && !start(dst.createdPath, startData)) {
            code = NFC_SESSION_TERMINATED;
        } else {
            code = CopyBlocks(session, &src, &dst, progress, progressData);
        }
        if (created) {
            NfcLogDebug("NfcFile_LocalCopy: copy to '%s' %s.\n", to,
                        code == NFC_SUCCESS ? "succeeded" : "failed");
            if (code == NFC_SUCCESS) {
                NfcFileClose(&dst);
            } else {
                NfcFile_Delete(&dst);
            }
        }
    }
    NfcFileClear(&dst);
    NfcFileClose(&src);
    NfcFileClear(&src);
    free(from);
    free(to);
    return code;
}

// Moves a file by copying first and removing the source afterwards; copyOnly leaves out the second
// step. The file is copied as raw bytes whatever it holds, so neither disk blocks nor line ends
// are interpreted.
int NfcFile_MoveExplicit(NfcSession *session, const char *src, const char *dst, int flags,
                         Bool copyOnly, const NfcFileCallbacks *callbacks)
{
    if (File_IsDirectory(src)) {
        return MoveTree(session, src, dst, flags, copyOnly, callbacks);
    }
    NfcFileCallbacks none = {};
    const NfcFileCallbacks *cb = callbacks != NULL ? callbacks : &none;
    // Flag 0x1 also sets 0x10, the bit that CheckCopyTarget and the raw open test before replacing
    // a file. With flags 0x1 the copy runs with 0x11.
    int copyFlags = (flags & 0x1) ? flags | 0x10 : flags;
    int code = NfcFile_LocalCopy(session, src, NULL, dst, NFC_FILE_RAW, copyFlags, cb->start,
                                 cb->startData, cb->progress, cb->progressData);
    if (code != NFC_SUCCESS || copyOnly) {
        return code;
    }
    if (!NfcFileDeleteLocal(src, NFC_FILE_RAW)) {
        NfcLogError("NfcFile_MoveExplicit: Copy succeeded, but failed to remove %s", src);
        return NfcSetError(session, NFC_FILE_ERROR, src, "");
    }
    return NFC_SUCCESS;
}
