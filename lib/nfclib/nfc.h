// The file-transfer library: whole files and virtual disks between two hosts over one TCP
// connection. Functions return an NFC code (0 success) and keep the failure in the session's
// last error; integers on the wire are little-endian.
#pragma once

#include <stddef.h>

#include "nfcDiskLib.h"
#include "vm_basic_types.h"

enum {
    NFC_SUCCESS = 0,
    NFC_HANDSHAKE_FAILED = 1,
    NFC_INVALID_ARGS = 2,
    NFC_NETWORK_ERROR = 3,
    NFC_FILE_ERROR = 4,
    NFC_NO_MEMORY = 5,
    NFC_NOT_CONNECTED = 6,
    NFC_SESSION_TERMINATED = 7,
    NFC_SESSION_ERROR = 8,
    NFC_TIMEOUT = 9,
    NFC_DISKLIB_ERROR = 10,
    NFC_NO_PERMISSION = 11,
    NFC_TOO_MANY_PAIRS = 12,
    NFC_FILE_IN_USE = 13,
    NFC_NO_SPACE = 14,
    NFC_FILE_EXISTS = 15,
    NFC_FILE_MISSING = 16,
    NFC_NOT_A_DISK = 17,
    NFC_PATH_EXISTS = 18,
    NFC_BAD_REQUEST = 19,
    NFC_UNSUPPORTED = 20,
    NFC_COMPRESSION_FAILED = 21,
};

// Message types.
enum {
    NFC_HANDSHAKE = 0,
    NFC_FILE_PUT = 1,
    NFC_FILE_GET = 2,
    NFC_SESSION_COMPLETE = 4,
    NFC_RATE_CONTROL = 6,
    NFC_FILE_DATA = 7,
    NFC_PING = 8,
    NFC_ERROR = 20,
    NFC_DISK_OPEN = 21,
    NFC_DISK_OPEN_REPLY = 22,
    NFC_DISK_IO = 23,
    NFC_DISK_CLOSE = 24,
    NFC_PUTFILES_INFO = 25,
    NFC_GETFILES_INFO = 26,
    NFC_PUTFILE_DONE = 27,
    NFC_DISK_DDB_ENUM = 28,
    NFC_DISK_DDB_GET = 29,
    NFC_DISK_DDB_SET = 30,
    NFC_FILE_DELETE = 31,
    NFC_FILE_RENAME = 32,
    NFC_FILE_COPY = 33,
    NFC_FILE_CREATEDIR = 34,
    NFC_FILE_OP_STATUS = 36,
    NFC_DISK_MULTI_IO = 39,
    NFC_DISK_ALLOC_CHUNKS = 40,
};

enum { NFC_ROLE_SERVER = 0, NFC_ROLE_CLIENT = 1, NFC_ROLE_LOCAL = 2 };
enum { NFC_STATE_IDLE = 0, NFC_STATE_SENDING = 1, NFC_STATE_RECEIVING = 2 };
enum { NFC_FILE_RAW = 0, NFC_FILE_TEXT = 1, NFC_FILE_DISK = 2 };

// Permission hook access bits.
enum {
    NFC_ACCESS_READ = 1,
    NFC_ACCESS_WRITE = 2,
    NFC_ACCESS_DELETE = 8,
    NFC_ACCESS_RENAME = 16,
    NFC_ACCESS_COPY = 32,
    NFC_ACCESS_MKDIR = 64,
};

#define NFC_MESSAGE_SIZE 264
#define NFC_HANDSHAKE_SIZE 128
#define NFC_DEFAULT_BUFFER_SIZE 262144
#define NFC_FILE_BLOCK_MAGIC 0xABCDEFABu
#define NFC_MAX_PAIRS 0xEFFF
// Bounds on what a peer may announce before anything is allocated for it.
#define NFC_MAX_PATH_LEN 4096
#define NFC_MAX_PATH_LIST (1024 * 1024)
#define NFC_MAX_ERROR_TEXT 4096

typedef struct NfcMessage {
    uint8 bytes[NFC_MESSAGE_SIZE];
} NfcMessage;

typedef char *(*NfcPathHook)(const char *path);
typedef struct NfcPathHooks {
    NfcPathHook localize;  // peer path -> local path, a new string
    NfcPathHook other;     // kept, never called here
} NfcPathHooks;

typedef Bool (*NfcPermissionFn)(void *data, const char *localPath, int access);
typedef Bool (*NfcProgressFn)(void *data, int percent);
typedef Bool (*NfcAcceptFn)(const char *localPath, void *data);
typedef Bool (*NfcServerCallback)(void *data);
typedef struct NfcConnectParams NfcConnectParams;
typedef Bool (*NfcStartCallback)(NfcConnectParams *params, void *data);

struct NfcNetOps;
struct NfcFile;

typedef struct NfcRateSample {
    uint32 bytes;
    uint64 time;
} NfcRateSample;

typedef struct NfcSession {
    char clientHandshake[NFC_HANDSHAKE_SIZE];
    char serverHandshake[NFC_HANDSHAKE_SIZE];
    Bool connected;
    void *netHandle;
    const struct NfcNetOps *netOps;
    char lastErrorText[256];
    int32 lastError;
    int32 role;
    Bool trackRate;
    Bool trackingStarted;
    uint32 maxRateMbps;
    Bool peerRatePresent;
    uint32 peerRateMbps;
    uint64 bytesInWindow;
    int32 windowIndex;
    NfcRateSample window[16];
    struct NfcFile *currentFile;
    int32 transferState;
    volatile const uint8 *terminate;
    NfcServerCallback serverCb;
    void *serverCbData;
    NfcPermissionFn permissionCb;
    void *permissionData;
    int32 bufferSize;
} NfcSession;

struct NfcConnectParams {
    int32 transport;  // 0 TCP, 1 local
    char clientHandshake[NFC_HANDSHAKE_SIZE];
    char serverHandshake[NFC_HANDSHAKE_SIZE];
    int32 acceptTimeoutMs;
    int32 port;
    char hostName[256];
    int32 bufferSize;
};

// ---- set-up, errors, log
void Nfc_Init(int logLevel, int acceptTimeoutMs, int requestTimeoutMs, int readTimeoutMs,
              int writeTimeoutMs, int fssrvrValue1, int fssrvrValue2, const NfcPathHooks *hooks,
              Bool initDiskLib);
const char *NfcErrorCodeToString(int code);
int NfcSetError(NfcSession *session, int code, const char *where, const char *detail);
const char *Nfc_GetErrorString(const NfcSession *session);
int Nfc_GetErrorCode(const NfcSession *session);
void NfcLogError(const char *fmt, ...) PRINTF_DECL(1, 2);
void NfcLogDebug(const char *fmt, ...) PRINTF_DECL(1, 2);
void Nfc_SetPermissionCallback(NfcSession *session, NfcPermissionFn fn, void *data);
Bool NfcCheckPermission(NfcSession *session, const char *path, int access);
int NfcDiskLibErrToNfcErr(DiskLibError err);
char *NfcFileLocalizePath(const char *path);

// The process-wide settings as Nfc_Init left them.
typedef struct NfcSettings {
    int32 logLevel;
    int32 acceptTimeoutMs;
    int32 requestTimeoutMs;
    int32 readTimeoutMs;
    int32 writePollMs;
    int32 fssrvrValue1;
    int32 fssrvrValue2;
} NfcSettings;
NfcSettings Nfc_GetSettings(void);

// ---- network
int NfcNet_Send(NfcSession *session, const void *bytes, size_t length);
int NfcNet_Recv(NfcSession *session, void *buffer, size_t length);
int NfcNet_GetSockFd(NfcSession *session, int *fd);
void NfcNet_Close(NfcSession *session);
int NfcNetStartListener(NfcSession *session, NfcConnectParams *params);
int NfcNetAcceptPeer(NfcSession *session, NfcConnectParams *params);
int NfcNetConnectPeer(NfcSession *session, NfcConnectParams *params);
int NfcNetSessionFromFd(NfcSession **session, Bool useSSL, Bool sslServer, int fd,
                        volatile const uint8 *terminate, NfcServerCallback cb, void *cbData);
// As NfcNetSessionFromFd for a client checking the server's certificate with verify.
int NfcNetSessionFromFdVerified(NfcSession **session, Bool useSSL, Bool sslServer, int fd,
                                struct SSLVerifyParam *verify, volatile const uint8 *terminate);
// The send-rate limit in force now, 0 when none.
uint32 NfcNetRateLimit(const NfcSession *session);

// ---- wire
int NfcSendMessage(NfcSession *session, const NfcMessage *msg);
int NfcGetMessage(NfcSession *session, NfcMessage *msg);
void NfcMsg_Init(NfcMessage *msg, int32 type);
int32 NfcMsg_Type(const NfcMessage *msg);
void NfcMsg_Put32(NfcMessage *msg, size_t offset, uint32 value);
void NfcMsg_Put16(NfcMessage *msg, size_t offset, uint16 value);
void NfcMsg_Put64(NfcMessage *msg, size_t offset, uint64 value);
uint32 NfcMsg_Get32(const NfcMessage *msg, size_t offset);
uint16 NfcMsg_Get16(const NfcMessage *msg, size_t offset);
uint64 NfcMsg_Get64(const NfcMessage *msg, size_t offset);
// A path list of count paths; *size receives its size in bytes. The caller frees it.
char *NfcBuildPathList(const char *const *paths, size_t count, uint32 *size);

// ---- sessions
void NfcNewSession(NfcSession **session);
void Nfc_InitConnectParams(NfcConnectParams *params);
void Nfc_InitSessionDefaults(NfcSession *session);
int Nfc_NewClient(NfcConnectParams *params, NfcSession *session);
int Nfc_NewServer(NfcConnectParams *params, NfcSession *session, NfcStartCallback startCb,
                  void *startData, volatile const uint8 *terminate, int role);
int NfcServerDoHandshake(NfcConnectParams *params, NfcSession *session, NfcStartCallback startCb,
                         void *startData, volatile const uint8 *terminate, NfcProgressFn progress,
                         void *progressData);
int NfcDoHandshake(NfcSession *session, const char *own, const char *expected);
void Nfc_FreeSession(NfcSession *session);
void Nfc_SetTerminateFlag(NfcSession *session, volatile const uint8 *flag);
int Nfc_SetIsServer(NfcSession *session, Bool isServer);
void Nfc_SetConnected(NfcSession *session, Bool connected);
void *NfcAllocIoBuffer(NfcSession *session, size_t *size);

// ---- sessions through the authentication daemon
struct CnxConnection;
// Without a user the secret is a session ticket. On failure *errorText (caller frees) says why.
Bool NfcNewAuthdConnectionEx(const char *host, struct SSLVerifyParam *ssl, const char *user,
                             const char *secret, Bool hostAgent, volatile const uint8 *terminate,
                             int port, Bool useSSL, NfcSession **session,
                             struct CnxConnection **connection, char **errorText);
Bool NfcNewAuthdConnection(const char *host, const char *user, const char *secret, Bool hostAgent,
                           volatile const uint8 *terminate, int port, NfcSession **session,
                           struct CnxConnection **connection, char **errorText);
// Connects to the "nfc" service, tells the peer its role and reads the stored session's id
// (caller frees).
Bool NfcNewAuthdConnectionWithRole(const char *host, struct SSLVerifyParam *ssl, const char *user,
                                   const char *password, volatile const uint8 *terminate,
                                   int port, Bool useSSL, NfcSession **session, Bool actAsServer,
                                   struct CnxConnection **connection, char **sessionId,
                                   char **errorText);
// The accepting side: stores a session made of the connection (the list then owns the record
// and *connection is cleared), sends its id and takes the role the peer gives it. Unclaimed
// sessions are removed 120 s later on the poll loop.
Bool Nfc_CreateAndStoreSession(struct CnxConnection **connection);
Bool Nfc_CreateFsServerSession(struct CnxConnection *connection, NfcSession **session);
void Nfc_FreeSessionAndConnection(NfcSession *session, struct CnxConnection *connection);
int NfcServeAndFreeConnection(NfcSession *session, struct CnxConnection *connection,
                              NfcProgressFn progress, void *progressData);
// The stored sessions: 100 slots. The id returned by Add is the caller's copy to free.
char *NfcSessionList_AddSession(NfcSession *session, struct CnxConnection *connection);
NfcSession *NfcSessionList_FindSession(const char *id, Bool takeReference);
// TRUE when the id was found; *removed when this call freed the session.
Bool NfcSessionList_RemoveSession(const char *id, Bool force, Bool *removed, int32 *mostRefs);
void NfcCleanUnconnectedSessionCB(const char *id);

// ---- client requests
int Nfc_GetFile(NfcSession *session, const char *remoteSrc, const char *localDst, int type,
                int flags, NfcAcceptFn accept, void *acceptData, NfcProgressFn progress,
                void *progressData);
int Nfc_PutFile(NfcSession *session, const char *localSrc, const char *remoteDst, int type,
                int flags, NfcProgressFn progress, void *progressData);
// Like Nfc_PutFile; a disk put with flag 0x10 first empties the remote disk.
int Nfc_PutFileEx(NfcSession *session, const char *localSrc, int openFlags, const char *remoteDst,
                  int type, int flags, NfcProgressFn progress, void *progressData);
// Copies a file from the source session's server to the destination session's server.
int Nfc_GetPutFile(NfcSession *src, const char *srcPath, NfcSession *dst, const char *dstPath,
                   int type, int flags, NfcAcceptFn accept, void *acceptData,
                   NfcProgressFn progress, void *progressData);
int NfcTruncateRemoteDisk(NfcSession *session, const char *remotePath);
int NfcSendFile(NfcSession *session, const char *localSrc, int openFlags, const char *remoteDst,
                int type, int flags, NfcProgressFn progress, void *progressData);
// Path-list requests. *errorList (caller frees) gets the failed positions and 0x00FF when
// the server reports failures; the code is then 4.
typedef struct NfcPathPair {
    const char *src;
    const char *dst;
} NfcPathPair;
int Nfc_DeleteFiles(NfcSession *session, const char *const *paths, uint16 **errorList);
int Nfc_RenameFiles(NfcSession *session, const NfcPathPair *pairs, size_t count,
                    uint16 **errorList);
int Nfc_CopyFile(NfcSession *session, const NfcPathPair *pairs, size_t count, Bool overwrite,
                 uint16 **errorList);
int Nfc_CreateDirectories(NfcSession *session, const char *const *paths, size_t count,
                          Bool createParents, uint16 **errorList);
// Files-info requests over records (nfcFile.h) whose paths the caller holds: a client
// session asks its server, any other evaluates them here.
struct NfcFileInfo;
int Nfc_GetFilesInfo(NfcSession *session, int count, struct NfcFileInfo *records);
int Nfc_PutFilesInfo(NfcSession *session, int count, struct NfcFileInfo *records);
int Nfc_SendPingMsg(NfcSession *session);
void Nfc_SetRateTracking(NfcSession *session, Bool on);
int Nfc_SetMaxRate(NfcSession *session, uint32 mbps);

// ---- server
int NfcServerLoop(NfcSession *session, NfcProgressFn progress, void *progressData);
void Nfc_SetServerCallback(NfcSession *session, NfcServerCallback cb, void *data);
