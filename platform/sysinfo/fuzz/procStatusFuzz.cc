// Any text where a process's status or short name is read: no crash, the name stays within
// its bound and terminated.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzzSupport.h"
#include "sysctl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const std::string text((const char *)data, size);
    uid_t uid = 0;
    Sysctl_ParseStatusUid(text, &uid);
    pid_t parent = 0;
    Sysctl_ParseStatusParent(text, &parent);
    char comm[SYSCTL_COMM_MAX + 2];
    comm[SYSCTL_COMM_MAX + 1] = 'g';
    Sysctl_ParseComm(text, comm);
    if (comm[SYSCTL_COMM_MAX + 1] != 'g' || strlen(comm) > SYSCTL_COMM_MAX) {
        abort();
    }
    return 0;
}
