// Shared between the encrypted-file sources.
#pragma once

#include "encFile.h"

// Copies every byte of the source, opened under oldKey, into a new file at tmpPath under
// newKey; the new file is deleted after a failure.
FileIOResult EncFileCopy(ConstUnicode path, CryptoKey *oldKey, ConstUnicode tmpPath,
                         CryptoKey *newKey);
