/*
 * Opens a named shared-memory object, checks its size and maps it into a VMSharedBytes object,
 * which then owns the mapping. VMSharedData keeps the descriptor and one reference to those bytes.
 * Opening must come before mapping, because the mapping uses the descriptor; both steps report
 * failure through the error argument and leave the clean-up to the destructor.
 */
#include "vmSharedData.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log.h"
#include "vm_assert.h"

const char *const VMFoundationErrorDomain = "VMFoundation error";
const char *const VMPOSIXErrorDomain = "NSPOSIXErrorDomain";

namespace {

const long kVMFoundationErrorCode = 100;

// The caller may pass null when it wants no error object.
void SetError(NSError **error, const char *domain, long code)
{
    if (error != nullptr) {
        *error = NSError::errorWithDomain(domain, code, nullptr);
    }
}

}  // namespace

const NSClassInfo &VMSharedBytes::Class()
{
    static const NSClassInfo info("VMSharedBytes", &NSObject::Class());
    return info;
}

VMSharedBytes::~VMSharedBytes()
{
    // Needs the same address and length that mmap was given, which is why both stay unchanged for
    // the object's life. A failure ends in Panic, as the state of the address space is then
    // unknown.
    if (munmap(bytes_, length_) != 0) {
        Panic("%s: munmap of %p, length %zu failed: %d\n", "-[VMSharedBytes dealloc]", bytes_,
              length_, errno);
    }
}

const NSClassInfo &VMSharedData::Class()
{
    static const NSClassInfo info("VMSharedData", &NSObject::Class());
    return info;
}

VMSharedData *VMSharedData::initWithSharedMemoryName(NSString *name, size_t length, bool writable,
                                                     bool isPrivate, NSError **error)
{
    // The second step runs only if the first succeeded. After release the caller must not use the
    // object again; the destructor closes whatever was opened.
    if (!setSharedMemoryName(name, writable, error) ||
        !mapWithLength(length, writable, isPrivate, error)) {
        release();
        return nullptr;
    }
    return this;
}

VMSharedData::~VMSharedData()
{
    closeFD();
}

bool VMSharedData::setSharedMemoryName(NSString *name, bool writable, NSError **error)
{
    // Drops an earlier descriptor and mapping, so a second call does not leak them.
    closeFD();
    const char *text = name != nullptr ? name->UTF8String().c_str() : "";
    dataFD_ = shm_open(text, (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (dataFD_ == -1) {
        // Saved before logging, which may change errno.
        int err = errno;
        Warning("%s: shm_open [%s] failed, errno %d\n",
                "-[VMSharedData(Private) setSharedMemoryName:isWritable:error:]", text, err);
        SetError(error, VMPOSIXErrorDomain, err);
        return false;
    }
    return true;
}

bool VMSharedData::mapWithLength(size_t length, bool writable, bool isPrivate, NSError **error)
{
    unmap();
    // Bytes past the object's end are no memory: touching them would end the process.
    struct stat st;
    // The size is asked of the open descriptor, so it belongs to the very object that gets mapped.
    if (fstat(dataFD_, &st) != 0) {
        int err = errno;
        Warning("%s: fstat on fd %d failed: %d\n",
                "-[VMSharedData(Private) mapWithLength:isWritable:isPrivate:error:]", dataFD_, err);
        SetError(error, VMPOSIXErrorDomain, err);
        return false;
    }
    if (length > (uint64_t)st.st_size) {
        Warning("%s: length %zu is past the end of the shared memory object (%lld bytes)\n",
                "-[VMSharedData(Private) mapWithLength:isWritable:isPrivate:error:]", length,
                (long long)st.st_size);
        SetError(error, VMPOSIXErrorDomain, EINVAL);
        return false;
    }
    // A length of 0 passes the size check but mmap refuses it with EINVAL, so it ends as an error
    // too.
    void *bytes = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                       isPrivate ? MAP_PRIVATE : MAP_SHARED, dataFD_, 0);
    if (bytes == MAP_FAILED) {
        int err = errno;
        Warning("%s: mmap on fd %d of length %zd failed: %d\n",
                "-[VMSharedData(Private) mapWithLength:isWritable:isPrivate:error:]", dataFD_,
                (ssize_t)length, err);
        SetError(error, VMPOSIXErrorDomain, err);
        return false;
    }
    data_ =
        NSHolder<VMSharedBytes>::Adopt(new (std::nothrow) VMSharedBytes(bytes, length, writable));
    if (!data_) {
        Warning("%s: NSData init with bytes %p, length %zd failed: %d\n",
                "-[VMSharedData(Private) mapWithLength:isWritable:isPrivate:error:]", bytes,
                (ssize_t)length, ENOMEM);
        // No object owns the mapping yet, so it must be undone here.
        munmap(bytes, length);
        SetError(error, VMFoundationErrorDomain, kVMFoundationErrorCode);
        return false;
    }
    return true;
}

// The bytes are unmapped when the data object goes, which callers may still hold.
void VMSharedData::unmap()
{
    // Gives up only this object's reference.
    data_.reset();
}

void VMSharedData::closeFD()
{
    unmap();
    if (dataFD_ != -1) {
        close(dataFD_);
        // Marks it closed, so a later call cannot close a descriptor number that has since been
        // reused.
        dataFD_ = -1;
    }
}
