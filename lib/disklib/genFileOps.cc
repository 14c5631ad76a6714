// Generation files of open chains and of disks on file: the entries a chain's generation
// links hold, and adding a generation file to an existing disk.
#include <stdlib.h>

#include "chain.h"
#include "descriptorStorage.h"
#include "encryption.h"
#include "file.h"
#include "diskLibInt.h"
#include "genFile.h"
#include "utilMem.h"

// Passes generation-file calls from a disk handle down through its chain to the GenFile of a link,
// and adds a generation file to a disk on file. The chain functions choose the link, genLink and
// sometimes genLink2 as well, and the link functions hand its genFile on. Entry sets are allocated
// here and belong to the caller, who gives them back through DiskLib_GenFileFreeEntries. Creation
// uses no chain: it opens one link by path, makes the file and then records its name in the
// descriptor.
DiskLibError DiskLinkGenFileGetEntries(DiskLink *link, GenFileHeader **out)
{
    GenFileHeader *set = new GenFileHeader{};
    DiskLibError err = GenFile_GetEntries(link->genFile, set);
    if (!DISKLIB_IS_SUCCESS(err)) {
        // A failed read leaves *out untouched, so the caller never holds a half-filled set.
        delete set;
        return err;
    }
    *out = set;
    return DISKLIB_SUCCESS;
}

DiskLibError DiskLinkGenFileEntries(DiskLink *link, Bool get, std::vector<GenFileEntry> *entries)
{
    if (link->genFile == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return GenFile_Entries(link->genFile, get, entries);
}

void DiskLinkGenFileCheck(DiskLink *link)
{
    if (link->genFile != NULL) {
        GenFile_Check(link->genFile);
    }
}

DiskLibError DiskLinkGenFileSetIds(DiskLink *link, uint32 id, uint32 parentId)
{
    if (link->genFile == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return GenFile_SetIds(link->genFile, id, parentId);
}

DiskLibError DiskChainGenFileReadGenerations(DiskChain *chain, std::vector<GenFileEntry> *entries)
{
    if (chain->genLink == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // TRUE arrives as the query argument of GenFile_UpdateEntries. Only genLink is asked; genLink2
    // plays no part here.
    return DiskLinkGenFileEntries(chain->genLink, TRUE, entries);
}

void DiskChainGenFileCheck(DiskChain *chain)
{
    if (chain->genLink != NULL) {
        DiskLinkGenFileCheck(chain->genLink);
    }
    if (chain->genLink2 != NULL) {
        DiskLinkGenFileCheck(chain->genLink2);
    }
}

DiskLibError DiskChainGenFileSetIds(DiskChain *chain, int index, uint32 id, uint32 parentId)
{
    // A negative index never reaches DiskChainLinkAt and ends in the same error as a link that is
    // not found.
    DiskLink *link = index >= 0 ? DiskChainLinkAt(chain, index) : NULL;
    if (link == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskLinkGenFileSetIds(link, id, parentId);
}

DiskLibError DiskChainGenFileGetEntries(DiskChain *chain, DiskLibGenFileEntries **out)
{
    if (chain->genLink == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    DiskLibGenFileEntries *entries = new DiskLibGenFileEntries{};
    DiskLibError err = DiskLinkGenFileGetEntries(chain->genLink, &entries->sets[0]);
    if (DISKLIB_IS_SUCCESS(err)) {
        entries->count = 1;
        if (chain->genLink2 != NULL) {
            err = DiskLinkGenFileGetEntries(chain->genLink2, &entries->sets[1]);
            // count tells the cleanup below how many sets to delete. If the second read fails it
            // stays at 1, the first set is freed and the whole call fails instead of returning one
            // set.
            entries->count = DISKLIB_IS_SUCCESS(err) ? 2 : 1;
        }
    }
    if (!DISKLIB_IS_SUCCESS(err)) {
        DiskChainGenFileFreeEntries(entries);
        return err;
    }
    *out = entries;
    return DISKLIB_SUCCESS;
}

void DiskChainGenFileFreeEntries(DiskLibGenFileEntries *entries)
{
    if (entries == NULL) {
        return;
    }
    for (uint16 i = 0; i < entries->count; i++) {
        delete entries->sets[i];
    }
    delete entries;
}

DiskLibError DiskLinkCreateGenFile(const char *path, uint32 openFlags, DiskLibKeyList *keyList)
{
    DiskLink *link = NULL;
    DiskLibError err = DiskLinkOpen(path, openFlags | DISKLIB_OPEN_NO_IO, keyList, &link);
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    DiskLibDescriptor *desc = link->desc;
    // A disk whose descriptor already names a generation file is left as it is, and the call
    // succeeds.
    if (desc->genFilePath == NULL) {
        char *genPath = DiskLibExtentFileName(path, -1, "gen");
        err = GenFile_Create(genPath, path);
        if (DISKLIB_IS_SUCCESS(err)) {
            DiskLibSplitPath(genPath, NULL, &desc->genFilePath);
            desc->dirty = TRUE;
            // The file is created before the descriptor names it, so the descriptor on disk never
            // refers to a file that could not be made. If this write fails, the new file is
            // removed again.
            err = DescriptorWrite(desc, link->extents);
            if (!DISKLIB_IS_SUCCESS(err)) {
                File_UnlinkNoFollow(genPath);
            }
        }
        free(genPath);
    }
    DiskLibError closeErr = DiskLinkClose(link);
    // The first error wins; a close error is reported only when everything before it worked.
    return DISKLIB_IS_SUCCESS(err) ? closeErr : err;
}

DiskLibError DiskLib_GenFileGetEntries(DiskHandle handle, DiskLibGenFileEntries **entries)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    // entries is tested here because the chain function writes through it without a test.
    if (!DiskLibHandleIsValid(handle) || entries == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    return DiskChainGenFileGetEntries((DiskChain *)handle->chain, entries);
}

void DiskLib_GenFileFreeEntries(DiskLibGenFileEntries *entries)
{
    DiskChainGenFileFreeEntries(entries);
}

DiskLibError DiskLib_CreateGenFile(const char *path, uint32 openFlags,
                                   const DiskLibEncryptionParams *encryption)
{
    DiskLibError err = DiskLibCheckInit();
    if (!DISKLIB_IS_SUCCESS(err)) {
        return err;
    }
    if (path == NULL) {
        return DiskLib_MakeError(DISKLIB_INVAL, 0);
    }
    // The scope object must exist before the link is opened and lives until the return, so it
    // spans the open, the descriptor write and the close.
    DiskLinkOpenRingScope ring(encryption != NULL ? encryption->keyRing : NULL);
    return DiskLinkCreateGenFile(path, openFlags, NULL);
}
