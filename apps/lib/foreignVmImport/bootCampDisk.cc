#include "bootCampDisk.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "authorization.h"
#include "createParam.h"
#include "diskLib.h"
#include "id.h"
#include "log.h"

namespace {

const float kAppProtocolVersion = 1.0f;
const uint64 kGrainSectors = 128;

// One exchange with the tool: whole-field transfers over the stream's descriptor (no stdio
// buffering, so reads and writes may alternate); the first short transfer makes it bad and
// every later one a no-op.
struct ToolStream {
    FILE *file;  // closed with the stream when set
    int readFd;
    int writeFd;
    bool good = true;

    explicit ToolStream(FILE *f) : file(f), readFd(fileno(f)), writeFd(fileno(f)) {}
    ToolStream(int in, int out) : file(NULL), readFd(in), writeFd(out) {}
    ~ToolStream()
    {
        if (file != NULL) {
            fclose(file);
        }
    }

    void Read(void *buffer, size_t size) { Transfer(readFd, (char *)buffer, size, true); }
    void Write(const void *buffer, size_t size) { Transfer(writeFd, (char *)buffer, size, false); }
    void Transfer(int fd, char *buffer, size_t size, bool reading)
    {
        size_t done = 0;
        while (good && done < size) {
            ssize_t n = reading ? read(fd, buffer + done, size - done)
                                : write(fd, buffer + done, size - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                good = false;
            } else {
                done += (size_t)n;
            }
        }
    }
    template <typename T>
    T Get()
    {
        T value = {};
        Read(&value, sizeof value);
        return value;
    }
    void Answer(int32 value) { Write(&value, sizeof value); }
};

const char *ToolPath()
{
    const ImportSupportInfo *info = ForeignVmImport_GetSupportInfo();
    return info != NULL ? info->pathCloneBootCamp.c_str() : "";
}

struct DiskCloser {
    void operator()(DiskLibHandleInt *disk) const { DiskLib_Close(disk); }
};

// The chunk's data fits the buffer and its sectors lie inside the disk.
bool ChunkUsable(uint64 start, uint64 count, uint64 capacity, size_t bufferSize)
{
    return count <= bufferSize / 512 && start <= capacity && count <= capacity - start;
}

}  // namespace

bool BootCampDisk::VerifyAppProtocol(FILE *file)
{
    ToolStream stream(file);
    float toolVersion = stream.Get<float>();
    float appVersion = kAppProtocolVersion;
    stream.Write(&appVersion, sizeof appVersion);
    stream.file = NULL;  // the caller keeps the stream
    if (!stream.good) {
        Log("%s: unable to establish communication with privileged helper tool\n",
            "VerifyAppProtocol");
    }
    if (!(toolVersion == appVersion)) {
        Log("%s: Helper protocol mismatch: app at %1.2f, helper at %1.2f\n", "VerifyAppProtocol",
            (double)appVersion, (double)toolVersion);
    }
    return toolVersion == appVersion && stream.good;
}

FILE *BootCampDisk::StartPrivilegedHelper(const char *tool, const char *const *args)
{
    if (!Id_AuthCheck(kAuthorizationRightAdmin, NULL, TRUE)) {
        Log("%s: Did not receive credentials for running the cloneBootCamp tool.\n",
            "StartPrivilegedHelper");
        throw ImportException(3);
    }
    AuthorizationRef auth = Id_AuthGetLocal();
    if (auth == NULL) {
        Log("%s: Couldn't get shared Authorization ref.\n", "StartPrivilegedHelper");
        throw ImportException(22);
    }
    FILE *stream = NULL;
    OSStatus status = AuthorizationExecuteWithPrivileges(auth, tool, kAuthorizationFlagDefaults,
                                                         (char *const *)args, &stream);
    if (status != errAuthorizationSuccess || stream == NULL) {
        Log("%s: cloneBootCamp tool failed to start, result is %d", "StartPrivilegedHelper",
            (int)status);
        throw ImportException(22);
    }
    if (!VerifyAppProtocol(stream)) {
        fclose(stream);
        throw ImportException(22);
    }
    return stream;
}

void BootCampDisk::DetermineDiskSizes()
{
    const char *args[] = {"capacity", sourcePath.c_str(), NULL};
    ToolStream stream(StartPrivilegedHelper(ToolPath(), args));
    int32 status = stream.Get<int32>();
    stream.Get<uint64>();  // the tool's own value, not used
    uint64 sectors = stream.Get<uint64>();
    if (!stream.good) {
        Log("%s: i/o error from  helper\n", "DetermineDiskSizes");
        throw ImportException(22);
    }
    if (!DISKLIB_IS_SUCCESS((DiskLibError)status)) {
        Log("%s: error from helper:  %s (%d)\n", "DetermineDiskSizes",
            DiskLib_Err2String((DiskLibError)status), status);
        throw ImportException(9);
    }
    capacity = footprint = sectors * 512;
}

void BootCampDisk::GetDiskSizes(uint64 *capacityOut, uint64 *footprintOut)
{
    if (capacity == ~0ull) {
        DetermineDiskSizes();
    }
    if (capacityOut != NULL) {
        *capacityOut = capacity;
    }
    if (footprintOut != NULL) {
        *footprintOut = capacity;
    }
}

void BootCampDisk::ConvertToVmdk(const std::string &vmdkPath, const ImportOptions *options,
                                 int32 adapterType, ForeignDiskProgressFunc progress,
                                 void *progressData)
{
    const char *args[] = {"clone", sourcePath.c_str(), NULL};
    std::unique_ptr<FILE, decltype(&fclose)> tool(StartPrivilegedHelper(ToolPath(), args), fclose);
    BootCampDisk_ReceiveClone(fileno(tool.get()), fileno(tool.get()), vmdkPath, options,
                              adapterType, progress, progressData);
}

void BootCampDisk_ReceiveClone(int fromTool, int toTool, const std::string &vmdkPath,
                               const ImportOptions *options, int32 adapterType,
                               ForeignDiskProgressFunc progress, void *progressData)
{
    ToolStream stream(fromTool, toTool);
    std::unique_ptr<DiskLibHandleInt, DiskCloser> disk;
    std::vector<uint8> buffer;
    bool goOn = true;

    DiskLibError status = (DiskLibError)stream.Get<int32>();
    uint64 diskSectors = stream.Get<uint64>();
    uint32 bufferSize = stream.Get<uint32>();
    // A buffer of nothing or of more than the bound is no transfer the tool may ask for.
    bool bufferUsable = bufferSize != 0 && bufferSize <= BOOTCAMP_MAX_BUFFER;
    if (DISKLIB_IS_SUCCESS(status) && stream.good && bufferUsable) {
        buffer.resize(bufferSize);
        DiskLibCreateParam param;
        memset(&param, 0, sizeof param);
        param.adapterType = adapterType;
        param.createType = options->splitDisk ? DISKLIB_CREATETYPE_2GBMAX_SPARSE
                                              : DISKLIB_CREATETYPE_MONOLITHIC_SPARSE;
        param.fileName = (char *)vmdkPath.c_str();
        param.u.sparse.capacity = diskSectors;
        param.u.sparse.grainSize = kGrainSectors;
        status = DiskLib_Create(&param, NULL, NULL);
        if (DISKLIB_IS_SUCCESS(status)) {
            DiskHandle handle = NULL;
            status = DiskLib_Open(vmdkPath.c_str(), 0, NULL, &handle);
            disk.reset(handle);
        }
    }
    bool headerGood = DISKLIB_IS_SUCCESS(status) && stream.good && bufferUsable;
    stream.Answer(headerGood ? 0 : 1);
    if (!stream.good || !bufferUsable) {
        Log("%s: i/o error from  helper\n", "ConvertToVmdk");
        throw ImportException(22);
    }
    if (!DISKLIB_IS_SUCCESS(status)) {
        Log("%s: err creating vmdk: %s (%d)\n", "ConvertToVmdk", DiskLib_Err2String(status),
            (int)status);
        throw ImportException(11);
    }

    uint64 chunkCapacity = 0, transferred = 0, count = 0;
    bool sawRecord = false;
    for (;;) {
        DiskLibError chunkStatus = (DiskLibError)stream.Get<int32>();
        uint64 chunkCap = stream.Get<uint64>();
        uint64 chunkTransferred = stream.Get<uint64>();
        uint64 start = stream.Get<uint64>();
        uint64 chunkCount = stream.Get<uint64>();
        if (!stream.good) {
            break;  // the last whole record's counts decide below
        }
        sawRecord = true;
        status = chunkStatus;
        chunkCapacity = chunkCap;
        transferred = chunkTransferred;
        count = chunkCount;
        if (start == 0 && count == 0) {
            break;
        }
        // The chunk is checked before its data is read: a bad one ends the exchange.
        if (!ChunkUsable(start, count, diskSectors, buffer.size())) {
            stream.Answer(1);
            Log("%s: i/o error from  helper: chunk of %llu sectors at %llu\n", "ConvertToVmdk",
                (unsigned long long)count, (unsigned long long)start);
            throw ImportException(22);
        }
        stream.Read(buffer.data(), (size_t)count * 512);
        if (DISKLIB_IS_SUCCESS(status) && stream.good && count != 0) {
            status = DiskLib_Write(disk.get(), start, count, buffer.data(), NULL, NULL);
        }
        if (progress != NULL) {
            uint64 percent = chunkCapacity == 0 ? 100 : transferred * 100 / chunkCapacity;
            goOn = progress((unsigned)percent, progressData);
        }
        bool go = DISKLIB_IS_SUCCESS(status) && stream.good && goOn;
        stream.Answer(go ? 0 : 1);
        if (!DISKLIB_IS_SUCCESS(status) || !stream.good || count == 0) {
            break;
        }
        if (!goOn) {
            throw ImportException(3);
        }
    }
    if (!goOn) {
        throw ImportException(3);
    }
    // A tool gone before its first record has sent nothing, whatever the zero counts say.
    if ((chunkCapacity != transferred || !sawRecord) && !stream.good) {
        Log("%s: i/o error from  helper. Cap=%llu, Xferred=%llu, last xfer=%llu\n", "ConvertToVmdk",
            (unsigned long long)chunkCapacity, (unsigned long long)transferred,
            (unsigned long long)count);
        throw ImportException(22);
    }
    if (!DISKLIB_IS_SUCCESS(status)) {
        Log("%s: err creating vmdk: %s (%d)\n", "ConvertToVmdk", DiskLib_Err2String(status),
            (int)status);
        throw ImportException(11);
    }
}
