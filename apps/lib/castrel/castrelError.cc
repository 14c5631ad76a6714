#include "castrelError.h"

#include "castrelMsg.h"

namespace castrel {

Error::Error(uint64 code) : cui::Error(Quib_GetErrorText(code, NULL)), mCode(code) {}

Error::~Error() = default;

}  // namespace castrel
