// The automation API's error as the UI model carries it: a cui::Error with the 64-bit
// automation code, whose message is the code's text.
#pragma once

#include "castrelMsg.h"
#include "cuiError.h"
#include "utfString.h"
#include "vm_basic_types.h"

namespace castrel {

// The text of an automation code.
utf::string GetErrorText(QuibError code);

class Error : public cui::Error {
public:
    explicit Error(QuibError code);
    // A failure without an automation code of its own: QUIB_E_FAIL.
    explicit Error(const utf::string &message);
    ~Error() override;

    QuibError GetCode() const { return mCode; }

private:
    QuibError mCode;
};

}  // namespace castrel
