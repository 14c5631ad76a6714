/*
 * Settles the text of each DUDO exception before cui::Error receives it, and offers two ways to
 * end a call: throwing, or logging and stopping the process.
 */
#include "dudoError.h"

#include "dudolib.h"
#include "log.h"
#include "vm_assert.h"

namespace dudo {

Error::Error(int code)
    : cui::Error(cui::GetDudoErrorText(code, Dudo_GetErrorText(code))), mCode(code)
{
}

Error::Error(const utf::string &message) : cui::Error(message), mCode(-1) {}

Error::Error(int code, const utf::string &message)
    : cui::Error(cui::GetDudoErrorText(
          code, message.empty() ? utf::string(Dudo_GetErrorText(code)) : message)),
      mCode(code)
{
}

Error::~Error() = default;

void ThrowError(const Error &e)
{
    // Throwing copies by static type, so an object of a class derived from Error arrives as a
    // plain Error.
    throw e;
}

void Fault(const Error &e, const char *why, const char *file, int line)
{
    Log("DUDO refused a use of this code (%d): %s\n", e.GetCode(), why);
    Panic("NOT_IMPLEMENTED %s:%d\n", file, line);
}

}  // namespace dudo
