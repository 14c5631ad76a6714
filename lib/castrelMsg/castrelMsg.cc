#include "castrelMsg.h"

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
