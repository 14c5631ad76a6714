// What every public VNL_* call shares: entry and exit traces, the loaded check, the database
// lock and the checking of a network name.
#pragma once

#include "vnetlibInt.h"

class VNLApiFrame {
public:
    VNLApiFrame(const char *function, int line);
    ~VNLApiFrame();
    VNLApiFrame(const VNLApiFrame &) = delete;
    VNLApiFrame &operator=(const VNLApiFrame &) = delete;

    // Logs the refusal and drops the exit trace when the library is not loaded.
    bool Loaded();
    const char *Name() const { return function_; }

private:
    const char *function_;
    int line_;
    bool exitTrace_ = true;
};

// The database lock, held until the scope ends; logs the failure to take it.
class VNLApiLock {
public:
    explicit VNLApiLock(const char *function, const char *failure = "Failed to obtain lock on vnet config");
    ~VNLApiLock();
    VNLApiLock(const VNLApiLock &) = delete;
    VNLApiLock &operator=(const VNLApiLock &) = delete;
    bool Held() const { return held_; }

private:
    bool held_;
};

#define VNL_API_FRAME(failValue)                  \
    VNLApiFrame apiFrame(__func__, __LINE__);     \
    if (!apiFrame.Loaded()) {                     \
        return failValue;                         \
    }

// Takes the lock for the call named by the local "fn".
#define VNL_API_LOCK(failValue)      \
    VNLApiLock apiLock(fn);          \
    if (!apiLock.Held()) {           \
        return failValue;            \
    }

// A text argument as the log shows it.
inline const char *VNLShow(const char *text)
{
    return text == NULL ? "null" : text;
}

// The network number of a name, or -1 after logging nullText (with the pointer) for a null
// name or "Invalid vnet name: %s" for one that is no ziriz.
int VNLApiVnetArg(const char *function, const char *vnet, const char *nullText);

// The same after the arguments line of a call whose only argument is the name.
int VNLApiNamedVnet(const char *function, const char *vnet, const char *nullText);

// Whether the service of a network runs, and whether its host-only interface is up.
bool VNLApiServiceRuns(int vnet, ServiceName service);
// The host-only adapter's name into a 16-byte buffer and its status; FALSE when the name
// cannot be had.
Bool VNLApiAdapterStatus(int vnet, char name[VNL_ADAPTER_NAME_LEN], AdapterStatus *status);
