/*
 * Installing stores the mask and the delegate flag and hooks the terminate handler. When the
 * program terminates, the hook rethrows the current exception to learn its type, logs an
 * NSException, and passes on to the handler that was there before.
 */
#include "vmExceptionHandler.h"

#include <stdlib.h>

#include <exception>

#include "log.h"

namespace {

const char kAccessibilityException[] = "NSAccessibilityException";

std::terminate_handler gDefault = nullptr;
unsigned gMask = 0;
bool gDelegate = false;

[[noreturn]] void LogUncaught()
{
    // Terminate can also be called with no exception in flight.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const NSException &e) {
            // The delegate writes its own line first, so an ordinary exception is logged twice and
            // an accessibility one once.
            const bool logged = (gMask & 1) != 0 &&
                                (!gDelegate || VMExceptionHandlerDelegate::exceptionHandler(e, gMask));
            if (logged) {
                Warning("Uncaught exception %s: %s\n", e.name().c_str(), e.reason().c_str());
            }
        } catch (...) {
        }
    }
    if (gDefault != nullptr) {
        gDefault();
    }
    abort();
}

}  // namespace

bool VMExceptionHandlerDelegate::exceptionHandler(const NSException &exception, unsigned)
{
    if (exception.name() == kAccessibilityException) {
        Warning("An accessibility exception was thrown: %s: %s\n", exception.name().c_str(),
                exception.reason().c_str());
        return false;
    }
    Warning("ERROR: An exception was thrown: %s: %s\n", exception.name().c_str(),
            exception.reason().c_str());
    return true;
}

void VMExceptionHandlerInstall(bool log)
{
    gDelegate = log;
    gMask = log ? VMExceptionHandlerLogMask : VMExceptionHandlerAllMask;
    // Hooked once only: a second set_terminate would return LogUncaught itself, which would then
    // call itself without end.
    if (gDefault == nullptr) {
        gDefault = std::set_terminate(LogUncaught);
    }
}

unsigned VMExceptionHandlerMask()
{
    return gMask;
}

bool VMExceptionHandlerHasDelegate()
{
    return gDelegate;
}
