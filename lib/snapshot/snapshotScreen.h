// Screens saved in checkpoints and screenshot entries, replay-log lookups, and the memory
// files the process that runs a VM keeps beside its checkpoints.
#pragma once

#include "snapshotInt.h"

// A forward declaration is enough because this header passes the handle only by pointer, so
// including it does not pull in the disk library's own definitions.
struct DiskLibHandleInt;

// The coordinates are signed, unlike the other numbers here, so a screen can sit left of or above
// the origin, for example at positionX -1920. The length of data is known only from size.
struct SnapshotScreenImage {
    uint8 *data;
    uint64 size;
    uint16 displayId;
    uint16 isPrimary;
    int32 positionX;
    int32 positionY;
};

// A growable array of screens; the caller owns it and frees it with Snapshot_FreeScreenImages.
struct SnapshotScreenImages {
    // Holds count elements, so code that adds or drops a screen has to change both fields
    // together.
    SnapshotScreenImage *items;
    uint32 count;
};

SnapshotError SnapshotReadScreenshot(const char *checkpoint, CryptoKey *key, char **data,
                                     uint64 *size);
SnapshotError SnapshotReadScreenImages(const char *checkpoint, CryptoKey *key,
                                       SnapshotScreenImages *images);
// Hands back one screenshot as a plain buffer and length, while the Ex form fills an array that
// can hold several screens with their positions. The snapshot getters below are paired in the same
// way.
SnapshotError Snapshot_GetSuspendedScreenshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                              KeySafeUserRing *userRing, char **data, uint64 *size);
SnapshotError Snapshot_GetSuspendedScreenshotEx(const char *cfgPath,
                                                KeyLocatorState *keyLocatorState,
                                                KeySafeUserRing *userRing,
                                                SnapshotScreenImages *images);
SnapshotError Snapshot_GetSnapshotScreenshot(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                             KeySafeUserRing *userRing, int uid, char **data,
                                             uint64 *size);
// Takes the text of the two files in place of a path, and so needs neither key locator nor user
// ring. The uid picks the snapshot, as in the form that takes a path.
SnapshotError Snapshot_GetSnapshotScreenshotFromBuffers(const char *vmText, const char *vmsdText,
                                                        int uid, char **data, uint64 *size);
SnapshotError Snapshot_GetSnapshotScreenshotEx(const char *cfgPath,
                                               KeyLocatorState *keyLocatorState,
                                               KeySafeUserRing *userRing, int uid,
                                               SnapshotScreenImages *images);
SnapshotError Snapshot_GetSnapshotScreenshotExFromBuffers(const char *vmText, const char *vmsdText,
                                                          int uid, SnapshotScreenImages *images);
void Snapshot_SetSingleScreenImage(const void *data, uint64 size, SnapshotScreenImages *images);
void Snapshot_FreeScreenImages(SnapshotScreenImages *images);
SnapshotError SnapshotScreenshotCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                       KeySafeUserRing *userRing, const char *displayName,
                                       const char *description, int clientFlags, int *uid);

SnapshotVPlayInfo *SnapshotVPlayForSnapshot(SnapshotConfigInfo *info, int uid);
SnapshotError SnapshotVPlayFile(SnapshotConfigInfo *info, const SnapshotVPlayInfo *vplay,
                                Bool mustExist, char **name, char **fullPath);
SnapshotError Snapshot_GetVPlayFile(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                    KeySafeUserRing *userRing, int uid, char **name,
                                    char **fullPath);

// The handle received here is what the read, write and close calls below take.
// Snapshot_BranchMainMem is the other source of one.
SnapshotError Snapshot_OpenMainMem(const char *cfgPath, const char *memFile, void *unused,
                                   DiskLibHandleInt **handle);
SnapshotError Snapshot_CloseMainMem(DiskLibHandleInt *handle);
// Position and length are counted in pages, not bytes, so buffer must have room for numPages whole
// pages.
SnapshotError Snapshot_ReadMainMem(DiskLibHandleInt *handle, int firstPage, int numPages,
                                   void *buffer);
SnapshotError Snapshot_WriteMainMem(DiskLibHandleInt *handle, int firstPage, int numPages,
                                    const void *buffer);
// Has two results: an open handle for the calls above, and the name of the memory file behind it.
SnapshotError Snapshot_BranchMainMem(const char *cfgPath, uint64 size, DiskLibHandleInt **handle,
                                     char **memFile);
