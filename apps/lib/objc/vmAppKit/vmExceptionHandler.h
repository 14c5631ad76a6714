// The handler of the exceptions nobody catches. Installed with logging on, an NSException
// that leaves the program is logged before the process ends: an accessibility exception as a
// warning, any other as a line starting "ERROR: ". Off, the default handling stands.
#pragma once

#include "foundationObject.h"

void VMExceptionHandlerInstall(bool log);
// The delegate's answer for one exception: logs the line and answers whether the handler
// should log it as well (NO for an accessibility exception).
bool VMExceptionHandlerShouldLogException(const NSException &exception);
