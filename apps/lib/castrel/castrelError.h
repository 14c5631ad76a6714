// The automation API's error as the UI model carries it: a cui::Error with the 64-bit
// automation code, whose message is the code's text.
#pragma once

#include "cuiError.h"
#include "vm_basic_types.h"

namespace castrel {

class Error : public cui::Error {
public:
    explicit Error(uint64 code);
    ~Error() override;

    uint64 GetCode() const { return mCode; }

private:
    uint64 mCode;
};

}  // namespace castrel
