// The handler of the exceptions nobody catches. Installed with logging on, an NSException
// that leaves the program goes to the delegate, which logs an accessibility exception as a
// warning and any other as a line starting "ERROR: "; off, there is no delegate and the
// handler logs and handles every kind itself. Either way the process then ends.
#pragma once

#include "foundationObject.h"

enum : unsigned {
    // Log uncaught (bit 0) and top-level (bit 6) exceptions.
    VMExceptionHandlerLogMask = 65,
    // Every log and handle bit.
    VMExceptionHandlerAllMask = 1023,
};

void VMExceptionHandlerInstall(bool log);
// The installed handler's mask (0 before the first install) and whether it has the delegate.
unsigned VMExceptionHandlerMask();
bool VMExceptionHandlerHasDelegate();

// The handler's delegate.
class VMExceptionHandlerDelegate {
public:
    // exceptionHandler:shouldLogException:mask: logs the line and answers whether the handler
    // should log the exception as well (NO for an accessibility exception).
    static bool exceptionHandler(const NSException &exception, unsigned mask);
};
