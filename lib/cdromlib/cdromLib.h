// An emulated CD/DVD drive: the guest's packet commands answered over an ISO or disk-image
// file, or passed unchanged to a host optical drive. Results are a completion status with
// sense bytes in the fixed-format model.
#pragma once

#include "vm_basic_types.h"

// Completion statuses.
enum {
    // The numbering does not start at zero, so CDROM_STATUS_OK is itself nonzero. Compare a status
    // with these names; testing it as a true or false value would take success for a failure.
    CDROM_STATUS_OK = 1975,
    CDROM_STATUS_MEDIUM_ERROR = 1979,
    CDROM_STATUS_CHECK_CONDITION = 1983,
    CDROM_STATUS_NO_MEDIUM = 1984,
    CDROM_STATUS_MEDIUM_CHANGED = 1985,
    CDROM_STATUS_INCOMPATIBLE = 1986,
};

// Audio status codes of READ SUB-CHANNEL.
enum {
    // In hexadecimal these are 0x11, 0x12 and 0x15, the byte values that the SCSI multimedia
    // command set defines for the reply, so they cannot be renumbered freely.
    CDROM_AUDIO_PLAYING = 17,
    CDROM_AUDIO_PAUSED = 18,
    CDROM_AUDIO_NONE = 21,
};

enum { CDROM_DIR_READ = 1, CDROM_DIR_WRITE = 2 };

typedef struct CdromSense {
    uint8 key;
    uint8 asc;
    uint8 ascq;
    uint32 transferred;  // bytes of data, 32-bit: a READ may move more than 65535
} CdromSense;

// The context is the caller's own pointer, given as ctx next to done. The status is the only
// result passed here, so sense bytes and data travel through the pointers given with the command,
// which must therefore outlive the call when completion comes later.
typedef void (*CdromCompletion)(uint32 status, void *context);

struct AIOMgrHandle;
struct DMGIO;
struct DMGDisk;
struct SgHandle;
typedef struct CdromDevice CdromDevice;

typedef struct CdromIOVec {
    uint8 *buffer;
    // For example, 16 sectors are 32768 bytes. The field counts bytes, not sectors.
    uint32 length;  // whole 2048-byte sectors
    uint64 firstBlock;
} CdromIOVec;

// One table serves a whole back end, and each device points to its table through ops. Entries with
// a done parameter can report their end through it, so a caller must not assume that the work is
// over when the call returns.
typedef struct CdromBackendOps {
    void (*checkMedium)(CdromDevice *dev, CdromCompletion done, void *ctx);
    void (*close)(CdromDevice *dev, int mode);
    uint32 (*readSectors)(CdromDevice *dev, const CdromIOVec *iov, CdromCompletion done, void *ctx);
    // The length is a pointer here, so the callee can write back a count, while readTOC and
    // readSubChannel take theirs by value.
    int (*execute)(CdromDevice *dev, const uint8 *cdb, size_t cdbLength, CdromSense *sense,
                   uint8 *buffer, uint32 *length, int direction, uint8 *rawSense,
                   CdromCompletion done, void *ctx);
    void (*readCD)(CdromDevice *dev, const uint8 *cdb, uint32 firstBlock, uint32 count,
                   CdromSense *sense, uint8 *buffer, uint32 size, CdromCompletion done, void *ctx);
    // Unlike its neighbours this entry takes no completion, so the interface offers no way to
    // signal a later end.
    void (*readTOC)(CdromDevice *dev, const uint8 *cdb, CdromSense *sense, uint8 *buffer,
                    uint32 length);
    void (*readSubChannel)(CdromDevice *dev, const uint8 *cdb, CdromSense *sense, uint8 *buffer,
                           uint32 length, CdromCompletion done, void *ctx);
    void (*testUnitReady)(CdromDevice *dev, CdromSense *sense, CdromCompletion done, void *ctx);
    uint8 (*mediumType)(CdromDevice *dev);
    // Both results are 32-bit. Widen before multiplying them: 2048 bytes times 4000000 blocks is
    // 8192000000, which does not fit in 32 bits.
    Bool (*capacity)(CdromDevice *dev, uint32 *blockSize, uint32 *blocks);
    void (*stopPlay)(CdromDevice *dev, CdromCompletion done, void *ctx);
    void (*pauseResume)(CdromDevice *dev, Bool resume, CdromSense *sense, CdromCompletion done,
                        void *ctx);
    void (*playAudio)(CdromDevice *dev, const uint8 *startMSF, const uint8 *endMSF,
                      CdromSense *sense, CdromCompletion done, void *ctx);
    void (*startStop)(CdromDevice *dev, uint8 loejStart, CdromSense *sense, CdromCompletion done,
                      void *ctx);
    void (*preventAllow)(CdromDevice *dev, Bool lock, CdromCompletion done, void *ctx);
    Bool (*mediumPresent)(CdromDevice *dev);
    Bool (*noMedium)(CdromDevice *dev);
} CdromBackendOps;

// The handles are pointers to types that are only declared above, so users of this header need
// none of their definitions.
struct CdromDevice {
    char *path;
    const CdromBackendOps *ops;
    struct AIOMgrHandle *aioHandle;
    struct DMGIO *dmgIO;
    struct DMGDisk *dmgDisk;
    Bool opened;
    struct SgHandle *sgHandle;
    uint32 locked;
    uint32 audioStatus;
    uint32 perDevice;
    Bool disconnectRequested;
    Bool isImage;
    Bool isPassThrough;
    char idLetter;
    uint32 commandCount;
};

typedef struct CdromLibConfig {
    Bool enabled;
    const char *aioMgrType;
    const char *imageAioMgrType;
    uint32 perDevice;
    Bool debug;
    uint32 logWriteLimit;
    uint32 logReadLimit;
    Bool queryHostCapabilities;
    uint32 hostTimeout;
    uint32 hostCloseTrackTimeout;
} CdromLibConfig;

void CdromLib_Init(const CdromLibConfig *config);
const CdromLibConfig *CdromLib_Config(void);
// 2 and the device, or 0 and NULL.
int CdromLib_Connect(const char *path, Bool image, Bool passThrough, CdromDevice **device);
// Takes the address of the caller's pointer, not the pointer itself, so the call is able to change
// the caller's handle.
int CdromLib_Disconnect(CdromDevice **device, int mode);
void CdromLib_WaitIdle(CdromDevice *device);
// The parameters match those of the execute entry in CdromBackendOps one for one, so a change to
// either signature has to be made in both.
int CdromLib_Command(CdromDevice *device, const uint8 *cdb, size_t cdbLength, CdromSense *sense,
                     uint8 *buffer, uint32 *length, int direction, uint8 *rawSense,
                     CdromCompletion done, void *ctx);
Bool CdromLib_IsImage(const CdromDevice *device);
Bool CdromLib_IsPassThrough(const CdromDevice *device);
Bool CdromLib_TakeDisconnectRequest(CdromDevice *device);
// The command block is passed without const, so it may be rewritten in place. Keep a copy if the
// original bytes are still needed afterwards.
Bool CdromLib_SplitTransfer(uint32 maxBytes, uint8 *cdb, uint8 *firstCdb, uint32 *bytes);
void CdromLib_ReportUnsupported(const uint8 *cdb, size_t cdbLength, CdromSense *sense,
                                int featureRequest);
void CdromLib_SetSense(CdromSense *sense, uint8 key, uint8 asc);
uint32 CdromLib_StatusToSense(uint32 status, CdromSense *sense);
void CdromLib_LogCommand(CdromDevice *device, const uint8 *cdb, const uint8 *buffer, size_t size,
                         int direction);
void CdromLib_LogResult(CdromDevice *device, uint8 key, uint8 asc, uint8 ascq, const uint8 *data,
                        size_t length, int direction);

// The back ends.
Bool CdromImage_Connect(CdromDevice *device);
Bool CdromGeneric_Connect(CdromDevice *device, Bool passThrough);
