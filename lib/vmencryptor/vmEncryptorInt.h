// The re-encryption steps of the VM encryptor: progress and the two-phase rewrite of data
// files. Originals are kept beside the rewritten files until the configuration naming the
// new key is written, so every failure can go back to them.
#pragma once

#include "vmEncryptor.h"

struct DiskLibConvertState;
struct EncFileRekey;

typedef Bool (*VMEncryptorProgressFunc)(void *clientData, int percent, Bool committing);

// One file of the VM that is re-keyed as a whole.
struct VMEncryptorDataFile {
    char *path;           // NULL: an entry to skip
    EncFileRekey *rekey;  // the pending copy under the new key, between start and commit
    char *backupPath;     // the original, moved aside by the commit until it is settled
};

// Disk conversions asked for with a state change.
enum {
    VMENCRYPTOR_DISKOP_NONE = 0,
    VMENCRYPTOR_DISKOP_PREALLOCATED = 1,      // 2 GB extents, all space allocated
    VMENCRYPTOR_DISKOP_SPARSE = 2,            // 2 GB growable extents
    VMENCRYPTOR_DISKOP_SPARSE_COMPRESSED = 3,  // as 2, compressed
};

// One disk of the VM.
struct VMEncryptorDisk {
    char *path;
    char *node;                    // its name in the configuration, such as "ide0:0"
    DiskLibConvertState *convert;  // the pending converted copy, between start and commit
    KeySafeUserRing *ring;         // a ring of its own (first-generation disks), or NULL
};

// The part of an operation's state that the data-file, disk and progress steps use.
struct VMEncryptorReencryptState {
    Dictionary *config;
    VMEncryptorCryptoState currentState;
    VMEncryptorCryptoState targetState;
    int32 diskOpKind;
    Bool checkIndependent;
    Bool forceNewDataKey;
    Bool fullDataReencrypt;
    KeySafeUserRing *openRing;     // opens the present disks
    KeySafeUserRing *newOpenRing;  // opens them once rewritten under a new key, or NULL
    KeySafeUserRing *newDataRing;  // NULL when the target has no data encryption
    CryptoKey *currentDataKey;  // NULL: the files are in the clear
    CryptoKey *newDataKey;      // NULL: the files are written in the clear
    CryptoKey *ancillaryKey;    // the old key of first-generation files, or NULL
    uint64 totalBytes;
    VMEncryptorProgressFunc progressFunc;
    void *progressData;
    uint64 progressTotal;
    uint64 progressDone;
    uint64 diskSize;
    uint64 diskReported;
    Bool committing;
};

// Adds bytes to the progress and asks the progress function; FALSE to cancel, which only
// counts before the commit.
Bool VMEncryptorReportProgress(VMEncryptorReencryptState *state, uint64 bytes);
// The disk library's progress of a conversion of the disk of diskSize bytes.
Bool VMEncryptorDiskProgress(void *state, uint64 done, uint64 total);

// An array of count entries for the paths (NULL paths give entries to skip).
VMEncryptorError VMEncryptorCreateDataFileReencryptArray(const char *const *paths, int count,
                                                         VMEncryptorDataFile **files);
// Drops pending copies and restores originals still moved aside, then frees the array.
void VMEncryptorFreeDataFileArray(VMEncryptorDataFile *files, int count);
// Writes a copy of every file under the new key beside it. Nothing when the data-file key
// does not change.
VMEncryptorError VMEncryptorReencryptDataFilesStart(VMEncryptorReencryptState *state,
                                                    VMEncryptorDataFile *files, int count);
// Puts the copies in place, keeping each original aside; a failure restores the files
// committed so far.
VMEncryptorError VMEncryptorReencryptDataFilesCommit(VMEncryptorReencryptState *state,
                                                     VMEncryptorDataFile *files, int count);
// After the configuration naming the new key is written: removes the originals.
void VMEncryptorSettleDataFiles(VMEncryptorDataFile *files, int count);
// Puts the originals back over the rewritten files.
VMEncryptorError VMEncryptorRollBackDataFiles(VMEncryptorDataFile *files, int count);

// What the encryptor reads of a disk.
struct VMEncryptorDiskInfo {
    Bool descriptorEncrypted;
    Bool dataEncrypted;
    Bool compressed;
    int32 createType;
    uint64 sizeBytes;  // the capacity
};

// Opens the disk (metadata only, read-only) with ring, which may be NULL.
VMEncryptorError VMEncryptorGetDiskInfo(const char *path, KeySafeUserRing *ring,
                                        VMEncryptorDiskInfo *info);
// TRUE when the disk's data and descriptor are encrypted as expected.
Bool VMEncryptorValidateDiskFile(const char *path, KeySafeUserRing *ring,
                                 Bool expectDataEncrypted, Bool expectDescriptorEncrypted);

// Checks the arguments of a state change, makes a key-locator state of the operation's own
// (with a copy of the caller's cached keys) and loads and unlocks the configuration.
VMEncryptorError VMEncryptorReencryptVMPrepare(const char *configPath,
                                               VMEncryptorCryptoState targetState,
                                               KeyLocatorState *keyLocatorState,
                                               KeySafeUserRing *userRing,
                                               KeySafeUserRing *authKeys,
                                               KeyLocatorState **newKeyLocatorState,
                                               Dictionary **config);

// An array of count disks from their paths and configuration node names.
VMEncryptorError VMEncryptorCreateDiskReencryptArray(const char *const *paths,
                                                     const char *const *nodes, int count,
                                                     VMEncryptorDisk **disks);
// Drops pending conversions (their copies go) and frees the array.
void VMEncryptorFreeDiskArray(VMEncryptorDisk *disks, int count);
// Writes a converted copy beside every disk whose data or type must change.
VMEncryptorError VMEncryptorReencryptDisksStart(VMEncryptorReencryptState *state,
                                                VMEncryptorDisk *disks, int count);
// Puts the copies in place, re-keys the disks that keep their data and rewrites every
// descriptor for the new data ring.
VMEncryptorError VMEncryptorReencryptDisksCommit(VMEncryptorReencryptState *state,
                                                 VMEncryptorDisk *disks, int count);
