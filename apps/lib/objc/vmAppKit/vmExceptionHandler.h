// The handler of the exceptions nobody catches. Installed with logging on, an NSException
// that leaves the program is logged before the process ends: an accessibility exception as a
// warning, any other as a line starting "ERROR: ". Off, the default handling stands.
#pragma once

#include "foundationObject.h"

// The handler's mask then: log uncaught (bit 0) and top-level (bit 6) exceptions.
enum { VMExceptionHandlerLogMask = 65 };

void VMExceptionHandlerInstall(bool log);

// The handler's delegate.
class VMExceptionHandlerDelegate {
public:
    // exceptionHandler:shouldLogException:mask: logs the line and answers whether the handler
    // should log the exception as well (NO for an accessibility exception).
    static bool exceptionHandler(const NSException &exception, unsigned mask);
};
