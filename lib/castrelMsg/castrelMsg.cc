#include "castrelMsg.h"

#include <stdlib.h>

#include <atomic>

#include "castrelErrorTable.h"
#include "msg.h"

void QuibMsg_InitResponseHeader(QuibCommandResponseHeader *responseHeader,
                                const QuibCommandRequestHeader *requestHeader, QuibError error,
                                uint32 additionalError, uint32 totalLength)
{
    QuibMsgHeader *common = &responseHeader->commonHeader;
    common->magic = QUIBMSG_HEADER_MAGIC;
    common->messageVersion = QUIBMSG_VERSION;
    common->totalMessageLength = totalLength;
    common->headerLength = sizeof *responseHeader;
    common->bodyLength = totalLength - sizeof *responseHeader;
    common->credentialLength = 0;
    common->commonFlags = 0;

    responseHeader->requestCookie = requestHeader != NULL ? requestHeader->cookie : 0;
    responseHeader->responseFlags = 0;
    responseHeader->reserved1 = 0xFFFFFFFF;
    responseHeader->error = (uint32)error;
    responseHeader->additionalError = additionalError;
    responseHeader->reserved2 = 0;
}

QuibErrorEntry *QuibFindErrorEntry(QuibError error)
{
    QuibError key = error & 0xFFFF;
    for (size_t i = 0; i < quibErrorTableSize; i++) {
        QuibErrorEntry *entry = &quibErrorTable[i];
        if (entry->code == key || entry->code == QUIB_E_FAIL) {
            return entry;
        }
    }
    return &quibErrorTable[quibErrorTableSize - 1];
}

const char *Quib_GetErrorText(QuibError error, const char *locale)
{
    (void)locale;
    QuibErrorEntry *entry = QuibFindErrorEntry(error);
    std::atomic_ref<char *> cached(entry->text);
    char *text = cached.load(std::memory_order_acquire);
    if (text != NULL) {
        return text;
    }
    // Two first readers may both look the text up; the one that loses keeps the winner's.
    char *fresh = Msg_GetStringSafe(entry->localizableText);
    if (cached.compare_exchange_strong(text, fresh, std::memory_order_acq_rel)) {
        return fresh;
    }
    free(fresh);
    return text;
}

const char *Quib_GetErrorName(QuibError error)
{
    return QuibFindErrorEntry(error)->name;
}
