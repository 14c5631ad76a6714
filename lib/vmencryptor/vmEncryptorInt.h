// The re-encryption steps of the VM encryptor: progress and the two-phase rewrite of data
// files. Originals are kept beside the rewritten files until the configuration naming the
// new key is written, so every failure can go back to them.
#pragma once

#include "vmEncryptor.h"

struct DiskLibConvertState;
struct EncFileRekey;

// One file of the VM that is re-keyed as a whole.
struct VMEncryptorDataFile {
    char *path;           // NULL: an entry to skip
    EncFileRekey *rekey;  // the pending copy under the new key, between start and commit
    char *backupPath;     // the original, moved aside by the commit until it is settled
};

// One disk of the VM.
struct VMEncryptorDisk {
    char *path;
    char *node;                    // its name in the configuration, such as "ide0:0"
    DiskLibConvertState *convert;  // the pending converted copy, between start and commit
    KeySafeUserRing *ring;         // a ring of its own (first-generation disks), or NULL
};

// One snapshot: its saved configuration, its files and its disks.
struct VMEncryptorSnapshot {
    int uid;
    Dictionary *config;
    VMEncryptorDataFile *files;
    int fileCount;
    VMEncryptorDisk *disks;
    int diskCount;
};

// One state change, from its build to the end of its commit. It owns everything it points to
// except the configuration dictionary, the key-locator state and the progress data.
struct VMEncryptorReencryptState {
    Dictionary *config;
    const char *configPath;
    KeyLocatorState *keyLocatorState;
    KeySafeUserRing *authKeys;  // locks the configuration at the end, or NULL
    KeySafeUserRing *userRing;  // unlocks it until then, or NULL
    Dictionary *backupConfig;   // first-generation VMs only
    char *backupConfigPath;
    VMEncryptorCryptoState currentState;
    VMEncryptorCryptoState targetState;
    int32 diskOpKind;
    Bool checkIndependent;
    Bool forceNewDataKey;
    Bool fullDataReencrypt;
    CryptoKey *currentDataKey;        // NULL: the files are in the clear
    KeySafeUserRing *currentDataRing;
    KeySafeUserRing *ancestorRing;    // "ancestorDataFileKeys", or NULL
    KeySafeUserRing *openRing;        // opens the present disks
    KeySafeUserRing *newOpenRing;     // opens them once rewritten under a new key, or NULL
    CryptoKey *newDataKey;            // NULL: the files are written in the clear
    KeySafeUserRing *newDataRing;     // NULL when the target has no data encryption
    VMEncryptorDataFile *nvram;
    int nvramCount;
    char *snapshotDictPath;
    VMEncryptorDataFile *legacyDataFiles;
    int legacyDataFileCount;
    CryptoKey *ancillaryKey;  // the old key of first-generation files, or NULL
    char **staleKeys;         // first-generation key entries removed by the final write
    int staleKeyCount;
    VMEncryptorDataFile *suspendFiles;
    int suspendFileCount;
    VMEncryptorDisk *disks;
    int diskCount;
    VMEncryptorSnapshot *snapshots;
    int snapshotCount;
    uint64 totalBytes;
    VMEncryptorProgressFunc progressFunc;
    void *progressData;
    uint64 progressTotal;
    uint64 progressDone;
    uint64 diskSize;
    uint64 diskReported;
    Bool committing;
    Bool cancelled;  // the progress function answered FALSE before the commit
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

// TRUE when the data files get another key (or lose or gain one).
Bool VMEncryptorDataKeyChanges(const VMEncryptorReencryptState *state);

// Builds the state of a change of the VM from currentState to targetState: keys, rings and
// the files and disks to rewrite, with their sizes. config stays the caller's.
VMEncryptorError VMEncryptorBuildVMReencryptState(
    VMEncryptorReencryptState *state, Dictionary *config, const char *configPath,
    const VMEncryptorDiskOps *diskOps, KeyLocatorState *keyLocatorState,
    KeySafeUserRing *userRing, KeySafeUserRing *authKeys, VMEncryptorCryptoState currentState,
    VMEncryptorCryptoState targetState, Bool forceNewDataKey, Bool fullDataReencrypt,
    VMEncryptorProgressFunc progressFunc, void *progressData);
// Frees the keys, rings and arrays (dropping every pending copy) and the record.
void VMEncryptorFreeReencryptState(VMEncryptorReencryptState *state);
// Builds the state and writes the new copies of every file and disk beside them.
VMEncryptorError VMEncryptorReencryptVMStart(
    Dictionary *config, const char *configPath, const VMEncryptorDiskOps *diskOps,
    KeyLocatorState *keyLocatorState, KeySafeUserRing *userRing, KeySafeUserRing *authKeys,
    VMEncryptorCryptoState currentState, VMEncryptorCryptoState targetState,
    Bool forceNewDataKey, Bool fullDataReencrypt, VMEncryptorProgressFunc progressFunc,
    void *progressData, VMEncryptorReencryptState **state);
// The ring that opens the configuration while the change runs: the caller's, else the new keys.
KeySafeUserRing *VMEncryptorSnapshotRing(const VMEncryptorReencryptState *state);
// Puts the copies in place and rewrites the dictionaries; consumes the state. A failure puts
// the original data files back and leaves a configuration that opens every file.
VMEncryptorError VMEncryptorReencryptVMCommit(VMEncryptorReencryptState *state);
// Settles the originals that an interrupted commit left beside the VM's data files: the
// version that reads back whole with key (the configuration's "dataFileKey") stays; an
// original goes only once the file itself reads back whole. VMENCRYPTOR_ERR_FILE_IO when an
// original could not be put back.
VMEncryptorError VMEncryptorRecoverDataFiles(CryptoKey *key, VMEncryptorDataFile *files, int count);
// Loads a dictionary file and unlocks it; FALSE with nothing handed out on failure.
Bool VMEncryptorLoadDictionary(const char *path, KeyLocatorState *keyLocatorState,
                               KeySafeUserRing *ring, Dictionary **dict);

// A new ring of the keys of both rings (either may be NULL); NULL when both are.
KeySafeUserRing *VMEncryptorJoinRings(KeySafeUserRing *first, KeySafeUserRing *second);

// For its lifetime, the disk library opens encrypted disks of callers that name no ring (the
// snapshot library) with the keys of both rings.
class VMEncryptorDiskKeyScope {
public:
    VMEncryptorDiskKeyScope(KeySafeUserRing *first, KeySafeUserRing *second);
    // The keys of the configuration's "dataFileKey" and "ancestorDataFileKeys".
    explicit VMEncryptorDiskKeyScope(Dictionary *config);
    ~VMEncryptorDiskKeyScope();
    VMEncryptorDiskKeyScope(const VMEncryptorDiskKeyScope &) = delete;
    VMEncryptorDiskKeyScope &operator=(const VMEncryptorDiskKeyScope &) = delete;

private:
    void Enter(KeySafeUserRing *ring);
    KeySafeUserRing *ring_ = NULL;
    KeySafeUserRing *previous_ = NULL;
};
