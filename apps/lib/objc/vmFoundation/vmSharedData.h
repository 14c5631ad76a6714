// A named POSIX shared-memory object mapped into the process and offered as a data object.
#pragma once

#include <stddef.h>

#include "foundationError.h"

extern const char *const VMFoundationErrorDomain;  // "VMFoundation error", code 100
extern const char *const VMPOSIXErrorDomain;       // errno values

// The mapped bytes. The mapping belongs to this object: it stays until the last holder of the
// data lets it go, also when that outlives the VMSharedData that made it.
class VMSharedBytes : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    const void *bytes() const { return bytes_; }
    void *mutableBytes() const { return writable_ ? bytes_ : nullptr; }
    size_t length() const { return length_; }

protected:
    ~VMSharedBytes() override;

private:
    friend class VMSharedData;
    VMSharedBytes(void *bytes, size_t length, bool writable)
        : bytes_(bytes), length_(length), writable_(writable)
    {
    }
    void *bytes_;
    size_t length_;
    bool writable_;
};

class VMSharedData : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Opens the named object (read-write when writable, else read-only; never created) and
    // maps its first length bytes (copy-on-write when private); a length past the object's
    // end is refused (EINVAL). On failure the object is released and nil comes back, with the
    // error set when asked for.
    VMSharedData *initWithSharedMemoryName(NSString *name, size_t length, bool writable,
                                           bool isPrivate, NSError **error);
    VMSharedBytes *sharedData() const { return data_.get(); }

protected:
    ~VMSharedData() override;

private:
    bool setSharedMemoryName(NSString *name, bool writable, NSError **error);
    bool mapWithLength(size_t length, bool writable, bool isPrivate, NSError **error);
    void unmap();
    void closeFD();

    int dataFD_ = -1;
    NSHolder<VMSharedBytes> data_;
};
