// Taking a snapshot from the process that runs the VM: a begin call adds the node and names
// the file where that process writes the checkpoint (or screenshot), an end call branches the
// disks and writes the descriptor. Replay records of the new snapshot are added in between.
// Process-configuration mode only; otherwise every call gives INVAL.
#pragma once

#include "snapshotInt.h"

struct Dumper;

struct SnapshotCreateContext {
    SnapshotConfigInfo *info;
    SnapshotTreeInt *node;
    SnapshotTreeInt *previousCurrent;  // restored when the node is given up
};

// type 0..2 a snapshot node (it becomes current), 3 a screenshot entry; *checkpointPath is
// the full path of the node's file (caller frees).
SnapshotError Snapshot_BeginCreate(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                   KeySafeUserRing *userRing, const char *displayName,
                                   const char *description, int type, int clientFlags,
                                   char **checkpointPath, SnapshotCreateContext **ctx);
// With commit, branches the disks of a snapshot node and writes the descriptor; *uid is the
// node's UID. Without commit, or when committing fails, the node is given up. The context is
// freed in every case.
SnapshotError Snapshot_EndCreate(SnapshotCreateContext *ctx, Bool commit, Bool auxDisks, int *uid);
int Snapshot_CreateContextGetUID(const SnapshotCreateContext *ctx);
// Frees the context and its record; a node not yet committed is given up.
void Snapshot_FreeCreateContext(SnapshotCreateContext *ctx);
// Dumps the configuration, NVRAM and extended configuration into the caller's open dumper.
SnapshotError Snapshot_DumpConfig(const char *cfgPath, KeyLocatorState *keyLocatorState,
                                  KeySafeUserRing *userRing, Dumper *dumper);

// The replay log of snapshot uid, or of the node being created (whose log need not exist yet).
SnapshotError Snapshot_GetVPlayFileForCreate(SnapshotCreateContext *ctx, int uid, char **name,
                                             char **fullPath);
// Gives the node being created its replay record: a new log named after its UID (newLog), or
// the log of snapshot baseUid; its session is the log itself (ownSession) or baseUid's.
SnapshotError Snapshot_AddVPlay(SnapshotCreateContext *ctx, uint64 elapsedTime, uint64 brCnt,
                                uint64 eip, uint64 ecx, Bool newLog, Bool ownSession, int baseUid);
