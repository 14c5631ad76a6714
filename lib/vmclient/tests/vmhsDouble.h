// A stand-in for the host services: declares the nodes of the host and VM trees that the VM
// client reads, keeps one local host at "/host2/#1/" and records every call.
#pragma once

#include <string>
#include <vector>

#include "dudolib.h"

struct VMHSDouble {
    std::vector<std::string> calls;  // "Name arg arg ..."
    DudoRet startUpRet = DUDO_S_OK;
    std::string startUpError;  // handed out as the start-up error text when not empty
    DudoRet manageRet = DUDO_S_OK;
    std::string managedVMPath = "/vm/#1/";
    std::string lastError;  // VMHS_GetLastError; empty = NULL
    DudoRet unmanageRet = DUDO_S_OK;
    DudoRet hotFixRet = DUDO_S_OK;
    std::string hotFixPath = "/hotfix/#1/";
    std::string libdir = "/opt/ombrix/lib";
    bool noHostPath = false;

    void Reset() { *this = VMHSDouble(); }
    bool Called(const std::string &prefix) const;
};

extern VMHSDouble gVMHS;

// Declares the host and VM tree nodes into a database; 0 or the first failure.
DudoRet VMHSDouble_DeclareTrees(DudoDbH db);
