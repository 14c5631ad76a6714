// Wire headers of the automation API's messages and the builder of response headers.
#pragma once

#include "vm_basic_types.h"

// A 64-bit automation error code.
typedef uint64 QuibError;

#define QUIBMSG_HEADER_MAGIC 0xd00d0001u
#define QUIBMSG_VERSION 5

// Common flags: the message is a request (clear in responses), or an event.
#define QUIBMSG_COMMON_FLAG_REQUEST 0x01
#define QUIBMSG_COMMON_FLAG_EVENT 0x02

// Request flags: an authentication trailer of QUIBMSG_AUTH_TRAILER_LENGTH bytes follows
// the credential.
#define QUIBMSG_REQUEST_FLAG_AUTH_TRAILER 0x10
#define QUIBMSG_AUTH_TRAILER_LENGTH 44

// A request, credential and trailer included, and any message at all.
#define QUIBMSG_MAX_REQUEST_LENGTH 65536u
#define QUIBMSG_MAX_MESSAGE_LENGTH (16u * 1024 * 1024)

// Packed little-endian records, stored in host order.
#pragma pack(push, 1)

// Shared head of every message.
typedef struct QuibMsgHeader {
    uint32 magic;
    uint16 messageVersion;
    uint32 totalMessageLength;  // header and body
    uint32 headerLength;
    uint32 bodyLength;
    uint32 credentialLength;
    uint8 commonFlags;
} QuibMsgHeader;

typedef struct QuibCommandRequestHeader {
    QuibMsgHeader commonHeader;
    uint32 opCode;
    uint32 requestFlags;
    uint32 reserved1;  // 0xFFFFFFFF
    uint64 cookie;     // matches the response to its request
    uint32 reserved2;  // 0
    uint32 credentialType;
} QuibCommandRequestHeader;

typedef struct QuibCommandResponseHeader {
    QuibMsgHeader commonHeader;
    uint64 requestCookie;
    uint32 responseFlags;
    uint32 reserved1;
    uint32 error;
    uint32 additionalError;
    uint32 reserved2;
} QuibCommandResponseHeader;

#pragma pack(pop)

static_assert(sizeof(QuibMsgHeader) == 23, "common header layout");
static_assert(sizeof(QuibCommandRequestHeader) == 51, "request header layout");
static_assert(sizeof(QuibCommandResponseHeader) == 51, "response header layout");

// Fills all 51 bytes of responseHeader for the answer to requestHeader (may be NULL: cookie 0).
// Only the low 32 bits of error are stored. totalLength is header plus body and must be at
// least the header's size; the caller checks it.
void QuibMsg_InitResponseHeader(QuibCommandResponseHeader *responseHeader,
                                const QuibCommandRequestHeader *requestHeader, QuibError error,
                                uint32 additionalError, uint32 totalLength);

// Messages of the automation protocol (castrelMsg.cc). Built messages are malloc blocks
// the caller frees; texts handed back are new copies the caller frees.

// A zero-filled request of headerAndBodyLength bytes (header included) plus its credential;
// credential types 1, 6 and 7 carry the credential text (a single NUL when it is NULL).
// NULL when the whole exceeds QUIBMSG_MAX_REQUEST_LENGTH.
char *QuibMsg_CreateRequest(uint32 headerAndBodyLength, int32 opCode, uint64 cookie,
                            int credentialType, const char *credential);
// A response to request (may be NULL) with a copy of body; NULL past QUIBMSG_MAX_MESSAGE_LENGTH.
QuibCommandResponseHeader *QuibMsg_CreateResponse(const QuibCommandRequestHeader *request,
                                                  QuibError error, uint32 additionalError,
                                                  uint32 bodyLength, const char *body,
                                                  uint32 *outTotalLength);
// QUIB_OK, or QUIB_E_INVALID_MESSAGE_HEADER for a header that does not hold.
QuibError QuibMsg_ValidateMessage(const void *message, size_t availableLength);
QuibError QuibMsg_ValidateRequest(const void *message, size_t availableLength);
QuibError QuibMsg_ValidateResponse(const void *message, size_t availableLength);
// The name and value texts of a name/value request; the outputs point into the request.
QuibError QuibMsg_ParseNameValueRequest(const QuibCommandRequestHeader *request, char **outName,
                                        char **outValue);

// Base64 with the characters that need quoting in a command line escaped; withMarker
// starts the text with 'a'.
char *QuibMsg_EncodeBuffer(const char *bytes, size_t length, Bool withMarker);
char *QuibMsg_EncodeString(const char *text);
// NULL on a bad escape or bad Base64; outLength gets the decoded length (0 on failure).
char *QuibMsg_DecodeBuffer(const char *text, Bool nulTerminate, size_t *outLength);
char *QuibMsg_DecodeString(const char *text);
char *QuibMsg_EncodeNamePassword(const char *name, const char *password);
Bool QuibMsg_DecodeNamePassword(const char *text, char **outName, char **outPassword);
// Builds the escape tables; call once before a second thread encodes or decodes.
void QuibMsg_InitEscapeMap(void);

// The command info table: row op + 1 describes op code op (-1 to 174).
typedef struct QuibCommandInfo {
    int32 opCode;
    const char *commandName;
    int32 category;  // 1 guest operations and connection upkeep, 2 the rest, 0 unknown
    Bool present;
} QuibCommandInfo;

#define QUIBMSG_COMMAND_INFO_ROWS 176

Bool QuibMsg_ValidateCommandInfoTable(void);
const QuibCommandInfo *QuibMsg_GetCommandInfo(int32 opCode);
const char *QuibMsg_GetOpName(int32 opCode);
int32 QuibMsg_GetOpCategory(int32 opCode);

// Automation error codes. Only the low 16 bits select a row of the error table; some names
// share a code, and the earlier row of the table is the one a lookup finds.
enum : QuibError {
    QUIB_OK = 0,
    QUIB_E_OUT_OF_MEMORY = 2,
    QUIB_E_INVALID_ARG = 3,
    QUIB_E_DUDO = 16,
    QUIB_E_RPC_ERROR = 17,
    QUIB_E_FILE_NOT_FOUND = 4,
    QUIB_E_OBJECT_IS_BUSY = 5,
    QUIB_E_NOT_SUPPORTED = 6,
    QUIB_E_FILE_ERROR = 7,
    QUIB_E_DISK_FULL = 8,
    QUIB_E_INCORRECT_FILE_TYPE = 9,
    QUIB_E_CANCELLED = 10,
    QUIB_E_FILE_READ_ONLY = 11,
    QUIB_E_FILE_ALREADY_EXISTS = 12,
    QUIB_E_FILE_ACCESS_ERROR = 13,
    QUIB_E_REQUIRES_LARGE_FILES = 14,
    QUIB_E_FILE_ALREADY_LOCKED = 15,
    QUIB_E_NOT_SUPPORTED_ON_REMOTE_OBJECT = 20,
    QUIB_E_FILE_TOO_BIG = 21,
    QUIB_E_FILE_NAME_INVALID = 22,
    QUIB_E_ALREADY_EXISTS = 23,
    QUIB_E_BUFFER_TOOSMALL = 24,
    QUIB_E_OBJECT_NOT_FOUND = 25,
    QUIB_E_HOST_NOT_CONNECTED = 26,
    QUIB_E_VM_HOST_DISCONNECTED = 34,
    QUIB_E_DUDO_NOT_MOUNTED = 25,
    QUIB_E_INVALID_UTF8_STRING = 27,
    QUIB_E_OPERATION_ALREADY_IN_PROGRESS = 31,
    QUIB_E_CANNOT_WAIT_IN_CALLBACK = 28,
    QUIB_E_UNFINISHED_JOB = 29,
    QUIB_E_NEED_KEY = 30,
    QUIB_E_AUTHENTICATION_FAIL = 35,
    QUIB_E_INVALID_HANDLE = 1000,
    QUIB_E_NOT_SUPPORTED_ON_HANDLE_TYPE = 1001,
    QUIB_E_TOO_MANY_HANDLES = 1002,
    QUIB_E_NOT_FOUND = 2000,
    QUIB_E_TYPE_MISMATCH = 2001,
    QUIB_E_INVALID_XML = 2002,
    QUIB_E_TIMEOUT_WAITING_FOR_TOOLS = 3000,
    QUIB_E_UNRECOGNIZED_COMMAND = 3001,
    QUIB_E_OP_NOT_SUPPORTED_ON_GUEST = 3003,
    QUIB_E_PROGRAM_NOT_STARTED = 3004,
    QUIB_E_CANNOT_START_READ_ONLY_VM = 3005,
    QUIB_E_VM_NOT_RUNNING = 3006,
    QUIB_E_VM_IS_RUNNING = 3007,
    QUIB_E_VM_NOT_RECORDING = 3044,
    QUIB_E_VM_NOT_REPLAYING = 3045,
    QUIB_E_CANNOT_CONNECT_TO_VM = 3008,
    QUIB_E_POWEROP_SCRIPTS_NOT_AVAILABLE = 3009,
    QUIB_E_NO_GUEST_OS_INSTALLED = 3010,
    QUIB_E_VM_INSUFFICIENT_HOST_MEMORY = 3011,
    QUIB_E_SUSPEND_ERROR = 3012,
    QUIB_E_VM_NOT_ENOUGH_CPUS = 3013,
    QUIB_E_GUEST_USER_PERMISSIONS = 3015,
    QUIB_E_HOST_USER_PERMISSIONS = 3014,
    QUIB_E_TOOLS_NOT_RUNNING = 3016,
    QUIB_E_GUEST_OPERATIONS_PROHIBITED = 3017,
    QUIB_E_ANON_GUEST_OPERATIONS_PROHIBITED = 3018,
    QUIB_E_ROOT_GUEST_OPERATIONS_PROHIBITED = 3019,
    QUIB_E_MISSING_ANON_GUEST_ACCOUNT = 3023,
    QUIB_E_CANNOT_AUTHENTICATE_WITH_GUEST = 3024,
    QUIB_E_UNRECOGNIZED_COMMAND_IN_GUEST = 3025,
    QUIB_E_CONSOLE_GUEST_OPERATIONS_PROHIBITED = 3026,
    QUIB_E_MUST_BE_CONSOLE_USER = 3027,
    QUIB_E_RUX_MSG_DIALOG_AND_NO_UI = 3028,
    QUIB_E_NOT_ALLOWED_DURING_VM_RECORDING = 3029,
    QUIB_E_NOT_ALLOWED_DURING_VM_REPLAY = 3030,
    QUIB_E_OPERATION_NOT_ALLOWED_FOR_LOGIN_TYPE = 3031,
    QUIB_E_LOGIN_TYPE_NOT_SUPPORTED = 3032,
    QUIB_E_EMPTY_PASSWORD_NOT_ALLOWED_IN_GUEST = 3033,
    QUIB_E_INTERACTIVE_SESSION_NOT_PRESENT = 3034,
    QUIB_E_INTERACTIVE_SESSION_USER_MISMATCH = 3035,
    QUIB_E_OP_NOT_SUPPORTED_ON_NON_OMBRIX_VM = 3038,
    QUIB_E_TIMEMARKER_IN_PAST = 3036,
    QUIB_E_TIMEMARKER_CANCELED = 3037,
    QUIB_E_UNABLE_TO_REPLAY_VM = 3039,
    QUIB_E_SUSPEND_DISABLED = 3040,
    QUIB_E_CANNOT_POWER_ON_VM = 3041,
    QUIB_E_VM_EXCEEDS_HOST_RESOURCE_LIMIT = 3042,
    QUIB_E_NO_DISPLAY_SERVER = 3043,
    QUIB_E_VM_NOT_FOUND = 4000,
    QUIB_E_NOT_SUPPORTED_FOR_VM_VERSION = 4001,
    QUIB_E_CANNOT_READ_VM_CONFIG = 4002,
    QUIB_E_TEMPLATE_VM = 4003,
    QUIB_E_VM_ALREADY_LOADED = 4004,
    QUIB_E_VM_ALREADY_UP_TO_DATE = 4006,
    QUIB_E_CANNOT_MOUNT_VM_IN_DUDO = 4007,
    QUIB_E_INVALID_SECONDARY_UUID = 4008,
    QUIB_E_NO_SUCH_SECONDARY = 4009,
    QUIB_E_SECONDARY_EXISTS = 4010,
    QUIB_E_VM_IS_IN_VMTEAM = 5000,
    QUIB_E_VM_IS_NOT_IN_VMTEAM = 5001,
    QUIB_E_VMTEAM_IS_RUNNING = 5002,
    QUIB_E_VMTEAM_IS_NOT_RUNNING = 5007,
    QUIB_E_DIFFERENT_VM = 5003,
    QUIB_E_REMOVE_NETWORK_IN_USE = 5004,
    QUIB_E_VMTEAM_IS_IN_POWER_OP = 5005,
    QUIB_E_TOO_MANY_VMS = 5006,
    QUIB_E_WRAPPER_TRESTLE_NOT_INSTALLED = 22001,
    QUIB_E_WRAPPER_VERSION_NOT_FOUND = 22002,
    QUIB_E_WRAPPER_SERVICEPROVIDER_NOT_FOUND = 22003,
    QUIB_E_WRAPPER_DROVER_NOT_INSTALLED = 22004,
    QUIB_E_UNRECOGNIZED_PROPERTY = 6000,
    QUIB_E_INVALID_PROPERTY_VALUE = 6001,
    QUIB_E_READ_ONLY_PROPERTY = 6002,
    QUIB_E_MISSING_REQUIRED_PROPERTY = 6003,
    QUIB_E_INVALID_SERIALIZED_DATA = 6004,
    QUIB_E_WORKING_COPY_EXISTS = 7003,
    QUIB_E_NEEDS_WORKING_COPY = 7004,
    QUIB_E_BAD_VM_INDEX = 8000,
    QUIB_E_UNSUPPORTED_FILE_SYSTEM = 9000,
    QUIB_E_INVALID_MESSAGE_HEADER = 10000,
    QUIB_E_INVALID_MESSAGE_BODY = 10001,
    QUIB_E_NOTHING_TO_REPAIR = 11000,
    QUIB_E_NEED_DIFFERENT_REPAIR = 11001,
    QUIB_E_SNAPSHOT_INVAL = 13000,
    QUIB_E_SNAPSHOT_DUMPER = 13001,
    QUIB_E_SNAPSHOT_DISKLIB = 13002,
    QUIB_E_SNAPSHOT_NOTFOUND = 13003,
    QUIB_E_SNAPSHOT_EXISTS = 13004,
    QUIB_E_SNAPSHOT_VERSION = 13005,
    QUIB_E_SNAPSHOT_NOPERM = 13006,
    QUIB_E_SNAPSHOT_CONFIG = 13007,
    QUIB_E_SNAPSHOT_NOCHANGE = 13008,
    QUIB_E_SNAPSHOT_CHECKPOINT = 13009,
    QUIB_E_SNAPSHOT_LOCKED = 13010,
    QUIB_E_SNAPSHOT_INCONSISTENT = 13011,
    QUIB_E_SNAPSHOT_NAMETOOLONG = 13012,
    QUIB_E_SNAPSHOT_QUIBFILE = 13013,
    QUIB_E_SNAPSHOT_DISKLOCKED = 13014,
    QUIB_E_SNAPSHOT_DUPLICATEDDISK = 13015,
    QUIB_E_SNAPSHOT_INDEPENDENTDISK = 13016,
    QUIB_E_SNAPSHOT_NONUNIQUE_NAME = 13017,
    QUIB_E_SNAPSHOT_MEMORY_ON_INDEPENDENT_DISK = 13018,
    QUIB_E_SNAPSHOT_MAXSNAPSHOTS = 13019,
    QUIB_E_SNAPSHOT_MIN_FREE_SPACE = 13020,
    QUIB_E_CANNOT_CONNECT_TO_HOST = 18000,
    QUIB_E_NOT_FOR_REMOTE_HOST = 18001,
    QUIB_E_INVALID_HOSTNAME_SPECIFICATION = 18002,
    QUIB_E_CRYPTO_UNKNOWN_ALGORITHM = 17000,
    QUIB_E_CRYPTO_BAD_BUFFER_SIZE = 17001,
    QUIB_E_CRYPTO_INVALID_OPERATION = 17002,
    QUIB_E_CRYPTO_RANDOM_DEVICE = 17003,
    QUIB_E_CRYPTO_NEED_PASSWORD = 17004,
    QUIB_E_CRYPTO_BAD_PASSWORD = 17005,
    QUIB_E_CRYPTO_NOT_IN_DICTIONARY = 17006,
    QUIB_E_CRYPTO_NO_CRYPTO = 17007,
    QUIB_E_CRYPTO_ERROR = 17008,
    QUIB_E_CRYPTO_BAD_FORMAT = 17009,
    QUIB_E_CRYPTO_LOCKED = 17010,
    QUIB_E_CRYPTO_EMPTY = 17011,
    QUIB_E_CRYPTO_KEYSAFE_LOCATOR = 17012,
    QUIB_E_SCREEN_CAPTURE_ERROR = 19000,
    QUIB_E_SCREEN_CAPTURE_COMPRESSION_FAIL = 19002,
    QUIB_E_SCREEN_CAPTURE_LARGE_DATA = 19003,
    QUIB_E_SCREEN_CAPTURE_BAD_FORMAT = 19001,
    QUIB_E_DISK_INVAL = 16000,
    QUIB_E_DISK_NOINIT = 16001,
    QUIB_E_DISK_NOIO = 16002,
    QUIB_E_DISK_PARTIALCHAIN = 16003,
    QUIB_E_DISK_NEEDSREPAIR = 16006,
    QUIB_E_DISK_OUTOFRANGE = 16007,
    QUIB_E_DISK_CID_MISMATCH = 16008,
    QUIB_E_DISK_CANTSHRINK = 16009,
    QUIB_E_DISK_PARTMISMATCH = 16010,
    QUIB_E_DISK_UNSUPPORTEDDISKVERSION = 16011,
    QUIB_E_DISK_OPENPARENT = 16012,
    QUIB_E_DISK_NOTSUPPORTED = 16013,
    QUIB_E_DISK_NEEDKEY = 16014,
    QUIB_E_DISK_NOKEYOVERRIDE = 16015,
    QUIB_E_DISK_NOTENCRYPTED = 16016,
    QUIB_E_DISK_NOKEY = 16017,
    QUIB_E_DISK_INVALIDPARTITIONTABLE = 16018,
    QUIB_E_DISK_NOTNORMAL = 16019,
    QUIB_E_DISK_NOTENCDESC = 16020,
    QUIB_E_DISK_NEEDZELDRA = 16022,
    QUIB_E_DISK_RAWTOOBIG = 16024,
    QUIB_E_DISK_TOOMANYOPENFILES = 16027,
    QUIB_E_DISK_TOOMANYREDO = 16028,
    QUIB_E_DISK_RAWTOOSMALL = 16029,
    QUIB_E_DISK_INVALIDCHAIN = 16030,
    QUIB_E_DISK_INVALIDDISK = 16063,
    QUIB_E_DISK_KEY_NOTFOUND = 16052,
    QUIB_E_DISK_SUBSYSTEM_INIT_FAIL = 16053,
    QUIB_E_DISK_INVALID_CONNECTION = 16054,
    QUIB_E_DISK_ENCODING = 16061,
    QUIB_E_DISK_CANTREPAIR = 16062,
    QUIB_E_DISK_NODEVICE = 16065,
    QUIB_E_DISK_UNSUPPORTEDDEVICE = 16066,
    QUIB_E_DISK_THIN_NOT_SUPPORTED = 16065,
    QUIB_E_DISK_ZEROEDTHICK_NOT_SUPPORTED = 16066,
    QUIB_E_HOST_DISK_INVALID_VALUE = 14003,
    QUIB_E_HOST_DISK_SECTORSIZE = 14004,
    QUIB_E_HOST_FILE_ERROR_EOF = 14005,
    QUIB_E_HOST_NETBLKDEV_HANDSHAKE = 14006,
    QUIB_E_HOST_SOCKET_CREATION_ERROR = 14007,
    QUIB_E_HOST_SERVER_NOT_FOUND = 14008,
    QUIB_E_HOST_NETWORK_CONN_REFUSED = 14009,
    QUIB_E_HOST_TCP_SOCKET_ERROR = 14010,
    QUIB_E_HOST_TCP_CONN_LOST = 14011,
    QUIB_E_HOST_NBD_HASHFILE_VOLUME = 14012,
    QUIB_E_HOST_NBD_HASHFILE_INIT = 14013,
    QUIB_E_GUEST_VOLUMES_NOT_FROZEN = 20000,
    QUIB_E_NOT_A_FILE = 20001,
    QUIB_E_NOT_A_DIRECTORY = 20002,
    QUIB_E_NO_SUCH_PROCESS = 20003,
    QUIB_E_FILE_NAME_TOO_LONG = 20004,
    QUIB_E_TOOLS_INSTALL_NO_IMAGE = 21000,
    QUIB_E_TOOLS_INSTALL_IMAGE_INACCESIBLE = 21001,
    QUIB_E_TOOLS_INSTALL_NO_DEVICE = 21002,
    QUIB_E_TOOLS_INSTALL_DEVICE_NOT_CONNECTED = 21003,
    QUIB_E_TOOLS_INSTALL_CANCELLED = 21004,
    QUIB_E_TOOLS_INSTALL_INIT_FAILED = 21005,
    QUIB_E_TOOLS_INSTALL_AUTO_NOT_SUPPORTED = 21006,
    QUIB_E_TOOLS_INSTALL_GUEST_NOT_READY = 21007,
    QUIB_E_TOOLS_INSTALL_SIG_CHECK_FAILED = 21008,
    QUIB_E_TOOLS_INSTALL_ERROR = 21009,
    QUIB_E_TOOLS_INSTALL_ALREADY_UP_TO_DATE = 21010,
    QUIB_E_TOOLS_INSTALL_IN_PROGRESS = 21011,
    QUIB_E_DEBUGGER_REPLAYDEBUGGING_NOT_ALLOWED = 23001,
    QUIB_E_DEBUGGER_COMMAND_TOO_LONG = 23002,
    QUIB_E_DEBUGGER_UNINITIALIZED = 23003,
    QUIB_E_REG_INCORRECT_VALUE_TYPE = 25000,
    QUIB_E_FAIL = 1,
};

// One row of the error table. text is filled on first use and kept for the process's life.
typedef struct QuibErrorEntry {
    QuibError code;
    const char *name;
    char *text;                   // localised text; read and written atomically
    const char *localizableText;  // message id followed by the default text
} QuibErrorEntry;

// The row of error's low 16 bits, or the QUIB_E_FAIL row; never NULL.
QuibErrorEntry *QuibFindErrorEntry(QuibError error);
// The row's text in the current locale, owned by the table; locale is accepted and unused.
const char *Quib_GetErrorText(QuibError error, const char *locale);
// The row's name, owned by the table.
const char *Quib_GetErrorName(QuibError error);

// Translations of the error codes of the libraries below the automation API. A code that is
// not known gives QUIB_E_FAIL; none of them fails.
QuibError Quib_TranslateDUDOError(int32 dudoError);
// The error text of a DUDO command.
QuibError Quib_TranslateDUDOErrorText(const char *errorText);
QuibError Quib_TranslateFileIOError(int32 fileIOResult);
QuibError Quib_TranslateConverterError(int32 converterError);
QuibError Quib_TranslateKeySafeError(int32 keySafeError);
QuibError Quib_TranslateNbdError(int32 nbdError);
// An AIO-manager error: kind in bits 0-3, its detail above.
QuibError Quib_TranslateAIOError(uint32 aioError);
QuibError Quib_TranslateSystemError(int32 systemError);
// A disk-library error: kind in bits 0-7, its sub-code above.
QuibError Quib_TranslateDiskLibError(uint32 diskLibError);
QuibError Quib_TranslateSnapshotError(int32 snapshotError, int32 subError);
// A snapshot-library result as the library packs it: the kind in the low 32 bits, its detail
// in the high ones.
QuibError Quib_TranslatePackedSnapshotError(uint64 snapshotResult);
QuibError Quib_TranslateAuthdError(int32 authdError);
QuibError Quib_TranslateHgfsError(int32 hgfsStatus);
QuibError Quib_TranslateCryptoError(int32 cryptoError);
// TRUE, with outError set, when the text of a message that a VM process posted is known.
Bool Quib_TranslateMsgPostError(const char *text, QuibError *outError);
