// Opening a VM on the local host: its configuration, the XML companion, the back link, the
// DUDO mount through the host services, temporary mounts, and the run check of VM processes.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "castrelCallback.h"
#include "castrelFile.h"
#include "castrelFindVMs.h"
#include "castrelHost.h"
#include "castrelLog.h"
#include "castrelClientMetaData.h"
#include "castrelPropertyList.h"
#include "castrelTrestleHost.h"
#include "castrelVM.h"
#include "castrelVMDevices.h"
#include "cnx.h"
#include "cnxUnix.h"
#include "crypto.h"
#include "dictionary.h"
#include "dudoCnx.h"
#include "dudoPipe_Streams.h"
#include "dictionaryCrypt.h"
#include "file.h"
#include "fileLock.h"
#include "keySafe.h"
#include "koru.h"
#include "locations.h"
#include "msg.h"
#include "posix.h"
#include "utilMisc.h"
#include "uuid.h"
#include "vmhs.h"

#define QUIB_PROPERTY_VM_ENCRYPTION_KEY 7000
#define QUIB_PROPERTY_VM_ENCRYPTION_PASSWORD 7001
#define QUIB_PROPERTY_JOB_ERROR_CONTEXT 3045
#define CASTREL_VM_ALL_FEATURES 0xF

namespace {

// Attaches text, here a path, to the job that waits for the open. Without such a job, or without
// text, there is nothing to attach it to and the call does nothing.
void AddErrorContext(CastrelVM *vm, const char *text)
{
    if (vm->pendingOpenJob != 0 && text != NULL) {
        QuibJob_AddStringErrorContext(vm->pendingOpenJob, QUIB_PROPERTY_JOB_ERROR_CONTEXT, text);
    }
}

// Takes the config file's lock without waiting and gives it back. QUIB_OK when it was free.
QuibError TestConfigLock(const char *configPath)
{
    // The lock is given back at once, so the result tells only how things stood at that moment. A
    // refusal without an error code means that someone else holds the lock; one with a code is
    // reported as a file error.
    int lockError = 0;
    void *token = FileLock_Lock(configPath, FALSE, 0, &lockError);
    if (token != NULL) {
        FileLock_Unlock(configPath, token);
        return QUIB_OK;
    }
    QUIB_LOG("%s: unable to acquire lock on %s, err = %d\n", __func__, configPath, lockError);
    return lockError != 0 ? QUIB_E_FILE_ERROR : QUIB_E_FILE_ALREADY_LOCKED;
}

// The dictionary is handed out even when loading fails, so the caller must free *outDict whenever
// it is not NULL, whatever the result.
QuibError LoadConfig(const char *configPath, Dictionary **outDict)
{
    *outDict = Dictionary_Create();
    if (*outDict == NULL) {
        return QUIB_E_FAIL;
    }
    if (!Dictionary_Load(*outDict, configPath, DICTIONARY_TYPE_CONFIG)) {
        // The messages are fetched and logged before the reset.
        const char *messages = Msg_GetMessages();
        QUIB_LOG("%s: Dictionary_Load failed with ruxFileName = %s. %s\n", __func__, configPath,
                 messages != NULL ? messages : "");
        Msg_Reset(FALSE);
        return QUIB_E_CANNOT_READ_VM_CONFIG;
    }
    return QUIB_OK;
}

// The key ring of an encrypted config: from property 7000, else from the pass phrase 7001.
QuibError GetKeyRing(CastrelVM *vm, QuibHandle propertyList, char **password)
{
    // A key ring in the property list wins over a pass phrase. It is cloned, so the VM gets a ring
    // of its own and the caller's stays with the property list.
    KeySafeUserRing *given = NULL;
    QuibError err = propertyList != 0
                        ? QuibPropertyList_GetProperties(propertyList,
                                                         QUIB_PROPERTY_VM_ENCRYPTION_KEY, &given, 0)
                        : QUIB_E_UNRECOGNIZED_PROPERTY;
    if (err == QUIB_OK && given != NULL) {
        KeySafeError ksErr = KeySafeUserRing_Clone(given, &vm->keyRing);
        return ksErr == 0 ? QUIB_OK : Quib_TranslateKeySafeError(ksErr);
    }
    // A missing key property, or one that holds NULL, leads on to the pass phrase. Any other error
    // skips that step and ends below as a request for a password.
    if (propertyList != 0 && (err == QUIB_OK || err == QUIB_E_UNRECOGNIZED_PROPERTY)) {
        err = QuibPropertyList_GetProperties(propertyList, QUIB_PROPERTY_VM_ENCRYPTION_PASSWORD,
                                             password, 0);
    }
    // One error covers no property list, no pass phrase and a failed lookup, so the caller is told
    // in each case that credentials are needed.
    if (propertyList == 0 || err != QUIB_OK || *password == NULL) {
        QUIB_LOG("%s: Failed to obtain decryption credential required to open %s.\n", __func__,
                 vm->ruxFileName);
        return QUIB_E_CRYPTO_NEED_PASSWORD;
    }
    KeySafeUserRing *ring = NULL;
    KeySafeError ksErr = KeySafeUserRing_Create(&ring);
    if (ksErr != 0) {
        return Quib_TranslateKeySafeError(ksErr);
    }
    // Adding a pass phrase takes the name of the cipher, which is read from the config file
    // itself. A config without one is reported as a wrong file type.
    char *cipher = NULL;
    if (KeyLocator_ExtractCipherFromConfigFile(vm->ruxFileName, &cipher) != 0) {
        Warning("%s: Failed to get cipher name: %s\n", __func__, "no cipher in the config");
        KeySafeUserRing_Destroy(ring);
        return QUIB_E_INCORRECT_FILE_TYPE;
    }
    ksErr = KeySafeUserRing_AddPassphrase(ring, *password, cipher);
    free(cipher);
    if (ksErr != 0) {
        KeySafeUserRing_Destroy(ring);
        return Quib_TranslateKeySafeError(ksErr);
    }
    // Set only once the ring holds the pass phrase; the error paths above destroy the ring and
    // leave vm->keyRing alone. The pass phrase itself goes back through *password for
    // QuibTrestleOpenVM to free.
    vm->keyRing = ring;
    return QUIB_OK;
}

// Steps 8 and 9: unlocks an encrypted config and imports its data-file key.
QuibError UnlockConfig(CastrelVM *vm, Dictionary *dict, QuibHandle propertyList, char **password)
{
    // The order is fixed: the ring is needed to unlock the dictionary, and the data-file key is
    // looked up only after the unlock.
    QuibError err = GetKeyRing(vm, propertyList, password);
    if (err != QUIB_OK) {
        return err;
    }
    if (!Dictionary_Unlock(dict, NULL, vm->keyRing, DICTIONARY_TYPE_CONFIG)) {
        Msg_Reset(FALSE);
        QUIB_LOG("%s: Incorrect password to open encrypted VM %s.\n", __func__, vm->ruxFileName);
        return QUIB_E_CRYPTO_BAD_PASSWORD;
    }
    char *keyText = Dict_GetString(dict, NULL, "dataFileKey");
    if (keyText == NULL) {
        QUIB_LOG("%s: Failed to get proper key from Dictionary.\n", __func__);
        return QUIB_E_CRYPTO_NOT_IN_DICTIONARY;
    }
    CryptoError cryptoErr = CryptoKey_Import(keyText, strlen(keyText), NULL, &vm->vmKey);
    // Done before cryptoErr is examined, so success and failure both pass through it. The text is
    // overwritten first, while it still belongs to this function, and then freed.
    memset(keyText, 0, strlen(keyText));
    free(keyText);
    if (cryptoErr != 0) {
        QUIB_LOG("%s: Failed to import CryptoKey.\n", __func__);
        return Quib_TranslateCryptoError(cryptoErr);
    }
    return QUIB_OK;
}

// Returns a pointer into its argument, so the result lives as long as the path does and must not
// be freed. "/vms/a/a.cfg" gives "a.cfg", and a path without a slash comes back whole.
const char *BaseName(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

// Fills a new store with the VM group, a random id, the metadata and the path of the config. The
// steps after the group run only while err is still QUIB_OK, so the first failure is the one
// returned.
QuibError CastrelVMInitNewXMLFile(CastrelHandleState *record, CastrelVM *vm)
{
    QUIB_LOG("CastrelVMInitNewXMLFile.\n");
    CastrelFile *store = record->xmlFile;
    xmlNodePtr group = NULL;
    QuibError err = CastrelFile_AddValueGroup(store, NULL, "VM", -1, &group);
    if (err != QUIB_OK) {
        return err;
    }
    // Set before the remaining steps, so the record refers to the group even when a later one
    // fails.
    record->xmlNode = group;
    char *uuid = UUID_CreateRandom();
    err = uuid != NULL ? CastrelFile_SetStringValue(store, group, "VMId", 0, uuid)
                       : QUIB_E_OUT_OF_MEMORY;
    free(uuid);
    if (err == QUIB_OK) {
        err = QuibMetaData_Create(store, group, record, &record->metadataHandle);
    }
    // A store without a file name exists only in memory: it records the full config path and is
    // not saved. One with a file records the base name, which holds no folder.
    const char *storeFile = CastrelFile_GetFileName(store);
    if (err == QUIB_OK) {
        err = CastrelFile_SetStringValue(
            store, group, "ruxPathName", 0,
            storeFile != NULL ? BaseName(vm->ruxFileName) : vm->ruxFileName);
    }
    if (err == QUIB_OK && storeFile != NULL) {
        err = CastrelFile_Save(store);
    }
    return err;
}

// Step 10: the existing store, or a new one in place of a missing or corrupt file.
// Whether the file's folder lies on a volume mounted read-only.
bool OnReadOnlyVolume(const char *path)
{
    // Cuts the path at its last slash: "/vms/a/a.xml" becomes "/vms/a". A bare "a.xml" has no
    // folder, so the current directory is asked instead. When statvfs fails the answer is false.
    std::string folder = path;
    folder.resize(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
    struct statvfs vfs;
    return statvfs(folder.empty() ? "." : folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY);
}

// On success the caller owns *outStore. QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM is set only when
// the store was created here, and OpenSteps reads that flag to choose between filling a new store
// and loading an old one.
QuibError OpenStore(CastrelVM *vm, const char *xmlPath, CastrelFile **outStore)
{
    int objectType = 0;
    QuibError err = CastrelFile_Open(xmlPath, outStore, &objectType);
    if (err == QUIB_OK) {
        // The store stays in *outStore although an error is returned; QuibTrestleOpenVM releases
        // it.
        if (objectType != CASTREL_HANDLE_TYPE_VM) {
            QUIB_LOG("QuibTrestleOpenVM. Failed, fileType is incorrect. handleType = %d.\n",
                     objectType);
            AddErrorContext(vm, xmlPath);
            return QUIB_E_INCORRECT_FILE_TYPE;
        }
        return QUIB_OK;
    }
    *outStore = NULL;
    // An existing file is replaced only when its XML is invalid. After any other error, such as
    // one of access, the file may be sound and is left in place.
    if (File_Exists(xmlPath) && err != QUIB_E_INVALID_XML) {
        return err;
    }
    File_UnlinkNoFollow(xmlPath);
    err = CastrelFile_Create(xmlPath, vm->ruxFileName, CASTREL_HANDLE_TYPE_VM, outStore);
    // A place that cannot be written does not stop the open: the second attempt passes no path.
    // The volume check catches a read-only folder when the first attempt reports some other error.
    if (err == QUIB_E_FILE_ACCESS_ERROR || (err != QUIB_OK && OnReadOnlyVolume(xmlPath))) {
        QUIB_LOG("QuibTrestleOpenVM. Making a temporary file.\n");
        err = CastrelFile_Create(NULL, vm->ruxFileName, CASTREL_HANDLE_TYPE_VM, outStore);
    }
    if (err != QUIB_OK) {
        AddErrorContext(vm, xmlPath);
        return err;
    }
    vm->openOptions |= QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM;
    return QUIB_OK;
}

// Tells QuibTrestleOpenVM whether it must still end the open, or whether the mount code has taken
// over that duty.
enum OpenFate { OPEN_ENDS_HERE, OPEN_TAKEN_OVER };

// Steps 2-14; the clean-up and the end of the open are the caller's.
QuibError OpenSteps(CastrelVM *vm, QuibHandle propertyList, Dictionary **dict, char **xmlPath,
                    char **password, CastrelFile **store, OpenFate *fate)
{
    // Works under the handle lock taken by QuibTrestleOpenVM. What is put into the out parameters
    // is released there, so the early returns here need no clean-up of their own.
    CastrelHandleState *record = vm->vmHandleState;
    vm->supportedFeatures |= CASTREL_VM_ALL_FEATURES;
    QUIB_LOG("QuibTrestleOpenVM. vm->ruxFileName = %s.\n", vm->ruxFileName);
    if (!File_Exists(vm->ruxFileName)) {
        QUIB_LOG("QuibTrestleOpenVM. Failed to open config file for VM: %s", vm->ruxFileName);
        AddErrorContext(vm, vm->ruxFileName);
        return QUIB_E_VM_NOT_FOUND;
    }
    QuibError err = QuibVM_GetXMLPath(vm->ruxFileName, xmlPath);
    if (err != QUIB_OK) {
        AddErrorContext(vm, vm->ruxFileName);
        return err;
    }
    // The lock matters only to an open that may mount, so either of these options skips the test.
    if (!(vm->openOptions & (QUIB_VMOPEN_DONT_CHECK_LOCKS | QUIB_VMOPEN_DONT_MOUNT_IN_DUDO))) {
        QuibError lockErr = TestConfigLock(vm->ruxFileName);
        // With a mount demanded, a lock that cannot be taken ends the open. Without that demand
        // the open goes on in a lesser form, with mounting switched off.
        if (lockErr != QUIB_OK && (vm->openOptions & QUIB_VMOPEN_MOUNT_VM_IN_DUDO)) {
            return lockErr;
        }
        if (lockErr != QUIB_OK) {
            vm->openOptions |= QUIB_VMOPEN_DONT_MOUNT_IN_DUDO;
        }
    }
    if ((err = LoadConfig(vm->ruxFileName, dict)) != QUIB_OK) {
        return err;
    }
    bool encrypted = Dictionary_IsEncrypted(*dict);
    // Being managed takes precedence over being encrypted: a VM that is both gets 4, not 2. The
    // unlocking below depends on the encryption alone.
    vm->encryptionType = KORU_IsManagedVM(vm->ruxFileName) ? 4 : encrypted ? 2 : 1;
    if (encrypted && (err = UnlockConfig(vm, *dict, propertyList, password)) != QUIB_OK) {
        return err;
    }
    if ((err = OpenStore(vm, *xmlPath, store)) != QUIB_OK) {
        return err;
    }
    bool created = (vm->openOptions & QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM) != 0;
    // The handle state takes over the store. The caller's pointer is cleared next, because
    // otherwise QuibTrestleOpenVM would release a store that the record still uses.
    record->xmlFile = *store;
    *store = NULL;
    err = created ? CastrelVMInitNewXMLFile(record, vm) : CastrelVMLoadFromFile(record, vm);
    if (err != QUIB_OK) {
        AddErrorContext(vm, created ? *xmlPath : vm->ruxFileName);
        return err;
    }
    // Attached only now, after the store was read. Until then the VM has no back-end record, and
    // the upgrade functions refuse to work on it.
    QuibTrestleHostVMRecord *vmRecord = (QuibTrestleHostVMRecord *)calloc(1, sizeof *vmRecord);
    if (vmRecord == NULL) {
        return QUIB_E_OUT_OF_MEMORY;
    }
    vmRecord->vmHandle = record->handleId;
    vmRecord->vmHandleState = record;
    record->backEndData = vmRecord;
    err = QuibVM_LoadDevicesFromConfig(vm);
    if (err != QUIB_OK) {
        return err;
    }
    // The caller has a mount already, so no new one is made: the given path is adopted, and the
    // open ends with the caller of this function.
    if (vm->preOpenedDUDOPath != NULL) {
        QUIB_LOG("QuibTrestleOpenVM. Using vm->preOpenedDUDOPath (%s)\n", vm->preOpenedDUDOPath);
        // Set before the path is installed, so that CastrelVMSetDUDOPath already sees that the
        // context is shared with the client.
        CastrelHandleSetFlags(record, RUXI_CLIENT_SHARES_DUDO_CONTEXT);
        err = CastrelVMSetDUDOPath(record, vm, vm->preOpenedDUDOPath);
        free(vm->preOpenedDUDOPath);
        vm->preOpenedDUDOPath = NULL;
        Bool saveStarted = FALSE;
        if (err == QUIB_OK) {
            err = CastrelVMFinishDUDOMount(record, vm, &saveStarted);
        }
        return err;
    }
    if (vm->openOptions & QUIB_VMOPEN_DONT_MOUNT_IN_DUDO) {
        QUIB_LOG("QuibTrestleOpenVM. QUIB_VMOPEN_DONT_MOUNT_IN_DUDO is set\n");
        // Only a new companion needs a link written into the config. For a store that was loaded,
        // err is still QUIB_OK here and is returned unchanged.
        if (created && (!encrypted || vm->keyRing != NULL)) {
            const char *storeFile = CastrelFile_GetFileName(record->xmlFile);
            vm->openOptions &= ~QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM;
            // A store held in memory has no file that the config could name, so no link is
            // written.
            if (storeFile != NULL) {
                err = CastrelVMSetXMLPath(vm, storeFile);
            }
        }
        return err;
    }
    *fate = OPEN_TAKEN_OVER;
    // The result is dropped because CastrelVMExecuteMountVM finishes the open itself on every
    // error. Returning that error would make the caller finish it a second time.
    CastrelVMExecuteMountVM(vm);
    return QUIB_OK;
}

}  // namespace

// Wraps OpenSteps with the lock and the clean-up, then ends the open or starts the connection. The
// two cases that end without either are a missing VM or handle state, where no open can be
// finished, and an open taken over by the mount.
void QuibTrestleOpenVM(CastrelVM *vm, QuibHandle propertyList)
{
    if (vm == NULL) {
        return;
    }
    CastrelHandleState *record = vm->vmHandleState;
    CastrelHandleState *host = vm->host != NULL ? vm->host->handleState : NULL;
    // A host that this back-end does not serve may lack the state the steps rely on, so the open
    // ends before anything is read or created.
    if (record == NULL || !QuibTrestleHost_ServesHost(host)) {
        if (record != NULL) {
            CastrelVMFinishOpen(vm, QUIB_LOG_ERROR(QUIB_E_INVALID_ARG, NULL));
        }
        return;
    }
    Dictionary *dict = NULL;
    char *xmlPath = NULL;
    char *password = NULL;
    CastrelFile *store = NULL;
    OpenFate fate = OPEN_ENDS_HERE;
    CastrelLockHandleState(record);
    QuibError err = OpenSteps(vm, propertyList, &dict, &xmlPath, &password, &store, &fate);
    bool created = (vm->openOptions & QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM) != 0 ||
                   (record->xmlFile != NULL && vm->encryptionType != 0 && err != QUIB_OK);
    if (err != QUIB_OK && created && xmlPath != NULL && record->xmlFile != NULL &&
        CastrelFile_GetFileName(record->xmlFile) != NULL) {
        File_UnlinkNoFollowIfExists(xmlPath);
    }
    // Still set only when the store was opened but never handed to the handle state, as with a
    // wrong object type.
    if (store != NULL) {
        CastrelFile_Release(store);
    }
    free(xmlPath);
    // The dictionary may be set even after a failed load, so the pointer is tested and not the
    // error.
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    if (password != NULL) {
        memset(password, 0, strlen(password));
        free(password);
    }
    CastrelUnlockHandleState(record);
    // The mount code has finished the open or will do so later, so nothing more may be done for it
    // here.
    if (fate == OPEN_TAKEN_OVER) {
        return;
    }
    // Runs after the unlock, so the finish is not called with this function's hold on the handle.
    // A successful open without a connection ends at once; otherwise the message pipe is opened
    // first.
    if (err != QUIB_OK || (vm->openOptions & QUIB_VMOPEN_NO_CONNECT)) {
        CastrelVMFinishOpen(vm, err);
    } else {
        QuibVM_AsyncOpenMessagePipeToVM(vm, TRUE, 0);
    }
}

// Writes the companion's name into the VM's config file. The file is loaded again here, so the
// dictionary used by the open is not changed.
QuibError CastrelVMSetXMLPath(CastrelVM *vm, const char *xmlPath)
{
    QUIB_LOG("CastrelVMSetXMLPath. ruxFilePathName = %s, xmlFilePathName = %s\n", vm->ruxFileName,
             xmlPath);
    Dictionary *dict = NULL;
    QuibError err = LoadConfig(vm->ruxFileName, &dict);
    if (err == QUIB_OK) {
        if (!Dictionary_Unlock(dict, NULL, NULL, DICTIONARY_TYPE_CONFIG)) {
            QUIB_LOG("CastrelVMSetXMLPath. Dictionary_Unlock failed.\n");
        } else {
            // Only the base name is stored, so the entry holds no folder: "/vms/a/a.xml" is
            // written as "a.xml".
            Dict_SetString(dict, BaseName(xmlPath), "extendedConfigFile");
            if (!Dictionary_Write(dict, vm->ruxFileName)) {
                QUIB_LOG("%s: failed to write the dictionary to %s.\n", __func__, vm->ruxFileName);
                err = QUIB_E_FILE_ERROR;
            }
        }
    }
    // Also reached when the load failed, since LoadConfig hands out the dictionary even then.
    if (dict != NULL) {
        Dictionary_Free(dict);
    }
    return err;
}

namespace {

// What a headless running VM's own DUDO service gives the host.
const char *const kHeadlessSubtrees[] = {"mks", "guest", "msg", "led", "status", NULL};

// The connected socket of the VM process's DUDO service, or -1 with the error.
int ConnectDudoService(CastrelVM *vm, QuibError *err)
{
    // Asks for the "rux-dudo" service of the VM that is named by its config path. Each failure
    // gives -1, and a successful call leaves the descriptor to the caller.
    CnxAuthParams *params = CnxUtil_NewAuthParams(NULL, 0, NULL, NULL, vm->ruxFileName, "rux-dudo");
    CnxConnection *conn = params != NULL ? Cnx_NewConnection() : NULL;
    int fd = -1;
    *err = QUIB_E_FAIL;
    if (conn != NULL && !Cnx_Connect(params, conn)) {
        char *text = NULL;
        // Code 9 is kept apart and reported as a VM that is not running. CastrelVMExecuteMountVM
        // tolerates that error but not the general one.
        int code = Cnx_GetLastError(conn, &text);
        QUIB_LOG("%s: Unable to connect- %s (%d).\n", "CastrelVMConnectWithDUDO",
                 text != NULL ? text : "", code);
        free(text);
        *err = code == 9 ? QUIB_E_VM_NOT_RUNNING : QUIB_E_FAIL;
    } else if (conn != NULL) {
        Bool sslRequired = Cnx_IsAuthenticated(conn);
        // The descriptor is taken out before the connection object is freed below, because it is
        // used after this function returns.
        fd = Cnx_GetConnectionFd(conn, TRUE);
        QUIB_LOG("CastrelVMConnectWithDUDO. sslRequired = %d, fd = %d\n", sslRequired, fd);
        // Spoken to in the clear, a service that wants SSL would get the session unprotected.
        if (sslRequired || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
            close(fd);
            fd = -1;
        } else {
            *err = QUIB_OK;
        }
    }
    Cnx_FreeConnection(conn);
    CnxUtil_FreeAuthParams(params);
    return fd;
}

// Joins the VM process's own tree to the host's: connect, wrap the socket in a pipe, attach the
// pipe to the global database, then mount the listed subtrees at the VM's path.
// CastrelVMExecuteMountVM must have stored dudoPath before.
QuibError CastrelVMConnectWithDUDO(CastrelVM *vm)
{
    QUIB_LOG("CastrelVMConnectWithDUDO.\n");
    QuibError err = QUIB_E_FAIL;
    int fd = ConnectDudoService(vm, &err);
    if (fd >= 0) {
        char cnxPath[DUDO_PATH_BUF_SIZE];
        // A new pipe has no reference yet: ours is the one released below.
        IDudoPipe *pipe = DudoPipe_AllocOnStreams(fd, FALSE);
        if (pipe != NULL) {
            pipe->AddRef(pipe);
        }
        // Without a pipe nothing has taken over the socket, so it is closed here. Once there is a
        // pipe, this function no longer closes the descriptor itself.
        if (pipe == NULL) {
            close(fd);
            err = QUIB_E_FAIL;
        } else if (Dudo_AddPipeCnx(Quib_GetGlobalDb(), DUDO_CNX_SUB, pipe,
                                   Quib_GetGlobalEventLoopClass(), cnxPath) < 0) {
            err = QUIB_E_FAIL;
        } else {
            // The two mount flags are set one by one, each right after its step succeeded. A
            // failed mount therefore leaves the first set, which records that the pipe is attached
            // all the same.
            vm->mountFlags |= CASTREL_VM_MOUNT_PIPE_ATTACHED;
            QUIB_LOG("CastrelVMConnectWithDUDO. Calling VMHS_MountVM\n");
            if (VMHS_MountVM(Quib_GetGlobalHostServices(), vm->vmHandleState->dudoPath, cnxPath,
                             kHeadlessSubtrees) < 0) {
                err = QUIB_E_FAIL;
            } else {
                vm->mountFlags |= CASTREL_VM_MOUNT_BY_HOST_SERVICES;
            }
        }
        // Gives back the reference taken above on the good and the bad paths alike.
        if (pipe != NULL) {
            pipe->Release(pipe);
        }
    }
    // A VM may stop while the connection is being made. When a general failure is followed by
    // silence on the run-check socket, the error becomes "not running", and the mount goes on as
    // for a VM that is off.
    if (err == QUIB_E_FAIL && !QuibVM_IsRunning(0, vm->ruxFileName)) {
        QUIB_LOG("%s: failed because the VM was not running.\n", "CastrelVMConnectWithDUDO");
        err = QUIB_E_VM_NOT_RUNNING;
    }
    return err;
}

// An open whose mount fails leaves no companion it created, as failures before the mount.
void RemoveCreatedCompanion(CastrelVM *vm)
{
    // The path comes from the store, so a store held in memory has nothing to delete. The option
    // flag limits the deletion to a companion that this open created.
    CastrelFile *store = vm->vmHandleState->xmlFile;
    const char *path = store != NULL ? CastrelFile_GetFileName(store) : NULL;
    if ((vm->openOptions & QUIB_VMOPEN_ADD_XML_FILE_TO_EXISTING_VM) && path != NULL) {
        File_UnlinkNoFollowIfExists(path);
    }
}

}  // namespace

// Has the host services manage the VM and installs the path they return. QUIB_OK does not always
// mean that the open is finished: for a headless running VM it ends later in
// CastrelVMMountCompletedDUDOCallback, and for a started save or a temporary mount this function
// leaves the open alone. Errors both finish the open and come back as the result.
QuibError CastrelVMExecuteMountVM(CastrelVM *vm)
{
    CastrelHandleState *record = vm->vmHandleState;
    VMHSState *services = Quib_GetGlobalHostServices();
    QuibError err = QUIB_OK;
    bool connected = false;
    if (services == NULL) {
        err = QUIB_E_FAIL;
    } else {
        bool running = QuibVM_IsRunning(0, vm->ruxFileName);
        QUIB_LOG("CastrelVMExecuteMountVM. vmIsRunning = %d\n", running);
        // Both are needed: a headless open of a VM that is off takes the ordinary road, without a
        // connection to the VM's own service.
        bool headless = running && (vm->openOptions & QUIB_VMOPEN_HEADLESS);
        char dudoPath[256] = "";
        DudoRet ret = VMHS_ManageVM(services, vm->ruxFileName, headless ? 0x80000000u : 0, 0,
                                    vm->keyRing, dudoPath);
        if (ret < 0) {
            err = Quib_TranslateDUDOError(ret);
        } else {
            // Ends the text at the last byte of the buffer, since the lines below treat it as a C
            // string.
            dudoPath[sizeof dudoPath - 1] = '\0';
            // A VM can be mounted again after a temporary mount, so an earlier path is freed
            // before the new one is stored.
            free(record->dudoPath);
            record->dudoPath = strdup(dudoPath);
            QUIB_LOG("CastrelVMExecuteMountVM. dudoPath = %s\n", dudoPath);
            if (headless) {
                QUIB_LOG("CastrelVMExecuteMountVM. Open DUDO to a headless running VM\n");
                vm->mountFlags &= ~CASTREL_VM_MOUNT_NO_DUDO;
                QuibError connectErr = CastrelVMConnectWithDUDO(vm);
                connected = connectErr == QUIB_OK;
                // A VM that has just stopped is no error: connected stays false and the mount is
                // finished directly below. Other failures either end the open, when DUDO is
                // required, or mark the VM as mounted without it.
                if (connectErr != QUIB_OK && connectErr != QUIB_E_VM_NOT_RUNNING) {
                    QUIB_LOG("CastrelVMExecuteMountVM. Cannot open DUDO to a VM\n");
                    if (vm->openOptions & QUIB_VMOPEN_REQUIRES_DUDO) {
                        QUIB_LOG(
                            "CastrelVMExecuteMountVM fails to mount VM. Returning "
                            "QUIB_E_CANNOT_MOUNT_VM_IN_DUDO\n");
                        err = QUIB_E_CANNOT_MOUNT_VM_IN_DUDO;
                    } else {
                        vm->mountFlags |= CASTREL_VM_MOUNT_NO_DUDO;
                    }
                }
            }
            if (err == QUIB_OK) {
                err = CastrelVMSetDUDOPath(record, vm, dudoPath);
            }
        }
    }
    // The VM process reports the end of its mount through "ruxMounted", so the rest waits for the
    // callback. Returning QUIB_OK here means that the callback is registered and the open is still
    // pending.
    if (err == QUIB_OK && connected) {
        QUIB_LOG("CastrelVMExecuteMountVM. Plan to mount a VM in DUDO\n");
        if (Dudo_RegisterCallback(record->dudoContext, "ruxMounted", 3,
                                  (void *)CastrelVMMountCompletedDUDOCallback) < 0) {
            err = QUIB_E_DUDO;
        } else {
            return QUIB_OK;
        }
    }
    Bool saveStarted = FALSE;
    if (err == QUIB_OK) {
        err = CastrelVMFinishDUDOMount(record, vm, &saveStarted);
    }
    // The companion is removed before the open is finished, while the VM's store can still be
    // asked for its file name.
    if (err != QUIB_OK) {
        RemoveCreatedCompanion(vm);
        CastrelVMFinishOpen(vm, err);
        return err;
    }
    // In both cases no message pipe is opened here. A temporary mount serves an op such as the
    // upgrade, which carries on as soon as this function returns.
    if (saveStarted || (vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT)) {
        return QUIB_OK;
    }
    if (vm->openOptions & QUIB_VMOPEN_NO_CONNECT) {
        CastrelVMFinishOpen(vm, QUIB_OK);
    } else {
        QuibVM_AsyncOpenMessagePipeToVM(vm, TRUE, 0);
    }
    return QUIB_OK;
}

// Ends an open that was left waiting for the VM's mount. It acts on the first change that has
// action 1 and a readable value, then returns; when no change qualifies, the callback stays
// registered for the next update.
void CastrelVMMountCompletedDUDOCallback(CastrelVM *vm, DudoUpdateInfo *changes)
{
    CastrelHandleState *record = vm->vmHandleState;
    for (DudoUpdateInfo *change = changes; change != NULL; change = change->next) {
        char parent[DUDO_PATH_BUF_SIZE];
        char status[256];
        if (change->action != 1 || change->path == NULL ||
            Dudo_GetParentPath(change->path, parent) < 0) {
            continue;
        }
        // No separator is added, so the parent path has to end in one. The value is read afresh
        // from the database and not taken from the change entry.
        std::string valuePath = std::string(parent) + "ruxMounted";
        if (Dudo_Get(record->dudoContext, valuePath.c_str(), status, sizeof status) < 0) {
            continue;
        }
        status[sizeof status - 1] = '\0';
        QUIB_LOG("CastrelVMMountCompletedDUDOCallback. status = %s\n", status);
        // Unregistered before the result is acted on, so a later update cannot finish the same
        // open again.
        Dudo_UnregisterCallback(record->dudoContext, "ruxMounted",
                                (void *)CastrelVMMountCompletedDUDOCallback);
        // Only the text "1" counts as mounted. Any other value ends the open with an error and
        // removes a companion that it created.
        if (strcasecmp(status, "1") != 0) {
            QUIB_LOG("CastrelVMMountCompletedDUDOCallback. Failing to mount the VM in DUDO\n");
            RemoveCreatedCompanion(vm);
            CastrelVMFinishOpen(vm, QUIB_E_CANNOT_CONNECT_TO_VM);
            return;
        }
        Bool saveStarted = FALSE;
        QuibError err = CastrelVMFinishDUDOMount(record, vm, &saveStarted);
        if (err != QUIB_OK || !saveStarted) {
            QuibVM_AsyncOpenMessagePipeToVM(vm, TRUE, 0);
        }
        return;
    }
}

// Gives an op a mounted VM for a while; QuibVMRemoveTemporaryDUDOMount undoes it. The config's
// lock must be free at the time of the call, else the error is returned and nothing is mounted.
QuibError QuibVMMakeTemporaryDUDOMount(CastrelVM *vm)
{
    QUIB_LOG("QuibVMMakeTemporaryDUDOMount\n");
    QuibError err = TestConfigLock(vm->ruxFileName);
    if (err != QUIB_OK) {
        return err;
    }
    // Only a VM opened without a mount is marked. The mark makes CastrelVMExecuteMountVM return
    // without connecting, and it later permits the removal; without it the mount counts as
    // lasting.
    if (vm->openOptions & QUIB_VMOPEN_DONT_MOUNT_IN_DUDO) {
        vm->openOptions |= QUIB_VMOPEN_TEMP_DUDO_MOUNT;
    }
    QUIB_LOG("QuibVMMakeTemporaryDUDOMount. Call CastrelVMExecuteMountVM\n");
    return CastrelVMExecuteMountVM(vm);
}

// Does nothing unless the temporary mark is set, so it may be called twice or on a VM with a
// lasting mount. The handle lock is held throughout.
void QuibVMRemoveTemporaryDUDOMount(CastrelVM *vm)
{
    QUIB_LOG("QuibVMRemoveTemporaryDUDOMount\n");
    CastrelHandleState *record = vm != NULL ? vm->vmHandleState : NULL;
    if (record == NULL) {
        return;
    }
    CastrelLockHandleState(record);
    if (vm->openOptions & QUIB_VMOPEN_TEMP_DUDO_MOUNT) {
        VMHSState *services = Quib_GetGlobalHostServices();
        // The services are told to drop the VM only while its tree is still there and only for the
        // VM itself, not for a working copy. The local state below is cleared either way.
        if (!(vm->mountFlags & CASTREL_VM_MOUNT_TREE_GONE) && record->dudoPath != NULL &&
            !record->isWorkingCopy && vm->host != NULL && services != NULL) {
            DudoRet ret = VMHS_UnmanageVM(services, record->dudoPath, TRUE);
            QUIB_LOG("QuibVMRemoveTemporaryDUDOMount. VMHS_UnmanageVM = %d\n", (int)ret);
        }
        vm->mountFlags &= ~(CASTREL_VM_MOUNT_PIPE_ATTACHED | CASTREL_VM_MOUNT_BY_HOST_SERVICES);
        // Context and path must both end up NULL, because QuibTRQ_StartVMUpgrade takes the pair as
        // proof of a mount. The path is freed only after VMHS_UnmanageVM has used it.
        if (record->dudoContext != NULL) {
            Dudo_FreeCtx(record->dudoContext);
            record->dudoContext = NULL;
        }
        free(record->dudoPath);
        record->dudoPath = NULL;
        vm->openOptions &= ~QUIB_VMOPEN_TEMP_DUDO_MOUNT;
    }
    CastrelUnlockHandleState(record);
}

// Asks by connecting: a VM process that accepts on its automation socket counts as running. No
// config path, no connection or a peer that fails the user check gives FALSE. The host argument
// plays no part.
Bool QuibVM_IsRunning(QuibHandle host, const char *configPath)
{
    (void)host;
    char name[64];
    snprintf(name, sizeof name, "%s-fd", "testAutomation");
    int fd = configPath != NULL ? CnxUnixConnectToSocket(configPath, name, 0, AF_UNIX) : -1;
    if (fd < 0) {
        return FALSE;
    }
    // A peer of another user could collect what later goes over the socket.
    if (!CnxUnix_PeerIsTrusted(fd)) {
        QUIB_LOG("%s: the peer on %s is not ours.\n", __func__, configPath);
        close(fd);
        return FALSE;
    }
    QUIB_LOG("%s: Trying to read pid from RUX '%s' on %s.\n", __func__, configPath, name);
    // The setting is in microseconds while the read takes milliseconds, so the default of 500000
    // becomes 500. The division drops the rest: 1999 becomes 1, and a value below 1000 becomes 0.
    int32 timeoutUs = QuibConfig_GetInt(500000, "quib.runCheckTimeoutInMicroseconds");
    uint32 pid = 0;
    int bytesRead = 0;
    // A missing or short pid is only logged. The answer is still TRUE, because it rests on the
    // accepted connection, and the pid is not used further.
    if (!Util_ReadWithTimeout(fd, &pid, sizeof pid, &bytesRead, timeoutUs / 1000) ||
        bytesRead != (int)sizeof pid) {
        QUIB_LOG("%s: error reading pid from RUX '%s' on %s.\n", __func__, configPath, name);
    }
    close(fd);
    return TRUE;
}

// Reports each running VM found in the user's run folder to the op and its job. It does not finish
// the op, which is left to the caller.
void CastrelFindRunningVMs(CastrelAsyncOp *op, QuibHandle job)
{
    // The user's VM processes link their socket folders from the user's scope.
    char *runDir = Location_UserScope(FALSE);
    Unicode *entries = NULL;
    // Without a folder the count is -1, so the loop is skipped and the frees below get NULL, which
    // free accepts.
    int count = runDir != NULL ? File_ListDirectory(runDir, &entries) : -1;
    for (int i = 0; i < count; i++) {
        std::string entry = std::string(runDir) + "/" + entries[i];
        // Entries that are not symbolic links are passed over. For a link "vm1" in "/run/u", the
        // config path is the target of "/run/u/vm1/configFile".
        if (File_IsSymLink(entry.c_str())) {
            std::string link = entry + "/configFile";
            char *configPath = Posix_ReadLink(link.c_str());
            // A link can outlive its process, so a VM is reported only when something answers on
            // its socket.
            if (configPath != NULL && QuibVM_IsRunning(0, configPath)) {
                RUXI_ReportFindVM(configPath, NULL, op, job);
            }
            free(configPath);
        }
        // Each name is freed whether or not it was a link. The array that held the names is freed
        // separately after the loop.
        free(entries[i]);
    }
    free(entries);
    free(runDir);
}
