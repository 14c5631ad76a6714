#include "appleEvents.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

struct Parameter {
    AEKeyword keyword;
    DescType type;
    std::string data;
};

struct EventData {
    uint32 eventClass;
    uint32 eventID;
    DescType addressType;
    std::string address;
    int16 returnID;
    int32 transactionID;
    std::vector<Parameter> parameters;
};

std::mutex gReceiverLock;
AppleEventsReceiver gReceiver;
void *gReceiverData;

std::string FourChars(uint32 code)
{
    char text[5] = {(char)(code >> 24), (char)(code >> 16), (char)(code >> 8), (char)code, 0};
    return text;
}

// Reader of a parameter format; errors carry the position at which they were found.
class FormatReader {
public:
    FormatReader(const char *format, va_list *args) : format_(format), pos_(0), args_(args) {}

    uint32 Read(std::vector<Parameter> *out)
    {
        SkipBlanks();
        while (format_[pos_] != '\0') {
            Parameter p;
            uint32 err = ReadCode(&p.keyword);
            if (err == aeBuildSyntaxNoErr) {
                err = Expect(':', aeBuildSyntaxNoColon);
            }
            if (err == aeBuildSyntaxNoErr) {
                err = ReadValue(&p);
            }
            if (err != aeBuildSyntaxNoErr) {
                return err;
            }
            out->push_back(p);
            SkipBlanks();
            if (format_[pos_] == ',') {
                pos_++;
                SkipBlanks();
            } else if (format_[pos_] != '\0') {
                return aeBuildSyntaxBadToken;
            }
        }
        return aeBuildSyntaxNoErr;
    }

    uint32 Position() const { return (uint32)pos_; }

private:
    void SkipBlanks()
    {
        while (format_[pos_] == ' ' || format_[pos_] == '\t') {
            pos_++;
        }
    }

    uint32 Expect(char c, uint32 err)
    {
        SkipBlanks();
        if (format_[pos_] != c) {
            return err;
        }
        pos_++;
        return aeBuildSyntaxNoErr;
    }

    // A code in single quotes, or four bare letters.
    uint32 ReadCode(uint32 *out)
    {
        SkipBlanks();
        bool quoted = format_[pos_] == '\'';
        pos_ += quoted ? 1 : 0;
        std::string code;
        while (code.size() < 4 && format_[pos_] != '\0' &&
               (quoted || isalnum((unsigned char)format_[pos_]))) {
            code += format_[pos_++];
        }
        if (quoted && format_[pos_++] != '\'') {
            return aeBuildSyntaxMissingQuote;
        }
        if (code.empty()) {
            return aeBuildSyntaxBadToken;
        }
        code.resize(4, ' ');
        *out = AE_FOUR_CHAR(code[0], code[1], code[2], code[3]);
        return aeBuildSyntaxNoErr;
    }

    uint32 ReadValue(Parameter *p)
    {
        uint32 err = ReadCode(&p->type);
        if (err == aeBuildSyntaxNoErr) {
            err = Expect('(', aeBuildSyntaxBadToken);
        }
        if (err != aeBuildSyntaxNoErr) {
            return err;
        }
        SkipBlanks();
        if (format_[pos_] == '@') {
            pos_++;
            if (p->type != typeChar) {
                return aeBuildSyntaxBadToken;
            }
            const char *text = va_arg(*args_, const char *);
            p->data = text != NULL ? text : "";
        }
        return Expect(')', aeBuildSyntaxNoCloseParen);
    }

    const char *format_;
    size_t pos_;
    va_list *args_;
};

}  // namespace

OSStatus AEBuildAppleEvent(uint32 eventClass, uint32 eventID, DescType addressType,
                           const void *addressData, size_t addressLength, int16 returnID,
                           int32 transactionID, AppleEvent *result, AEBuildError *error,
                           const char *paramsFmt, ...)
{
    if (result == NULL || (addressData == NULL && addressLength > 0)) {
        return errAENotAEDesc;
    }
    result->descriptorType = typeNull;
    result->dataHandle = NULL;
    EventData *event =
        new EventData{eventClass,  eventID,
                      addressType, std::string((const char *)addressData, addressLength),
                      returnID,    transactionID,
                      {}};
    va_list args;
    va_start(args, paramsFmt);
    FormatReader reader(paramsFmt != NULL ? paramsFmt : "", &args);
    uint32 syntax = reader.Read(&event->parameters);
    va_end(args);
    if (error != NULL) {
        error->fError = syntax;
        error->fErrorPos = syntax != aeBuildSyntaxNoErr ? reader.Position() : 0;
    }
    if (syntax != aeBuildSyntaxNoErr) {
        delete event;
        return errAEBuildSyntaxError;
    }
    result->descriptorType = typeAppleEvent;
    result->dataHandle = event;
    return noErr;
}

OSStatus AESendMessage(const AppleEvent *event, AppleEvent *reply, int32 sendMode,
                       long timeOutInTicks)
{
    (void)timeOutInTicks;
    if (reply != NULL) {
        reply->descriptorType = typeNull;
        reply->dataHandle = NULL;
    }
    if (event == NULL || event->descriptorType != typeAppleEvent || event->dataHandle == NULL) {
        return errAENotAEDesc;
    }
    const EventData *data = (const EventData *)event->dataHandle;
    AppleEventsReceived received = {data->eventClass,     data->eventID,        data->addressType,
                                    data->address.data(), data->address.size(), sendMode};
    std::lock_guard<std::mutex> guard(gReceiverLock);
    if (gReceiver == NULL) {
        // Nobody handles it: only a sender that waits for a reply learns of that.
        return (sendMode & kAENoReply) ? noErr : errAEEventNotHandled;
    }
    return gReceiver(&received, event, gReceiverData);
}

OSStatus AEPrintDescToHandle(const AEDesc *desc, Handle *result)
{
    if (desc == NULL || result == NULL) {
        return errAENotAEDesc;
    }
    std::string text;
    if (desc->descriptorType == typeAppleEvent && desc->dataHandle != NULL) {
        const EventData *data = (const EventData *)desc->dataHandle;
        text = "'" + FourChars(data->eventClass) + "'\\'" + FourChars(data->eventID) + "'{ ";
        for (size_t i = 0; i < data->parameters.size(); i++) {
            const Parameter &p = data->parameters[i];
            text += (i > 0 ? ", '" : "'") + FourChars(p.keyword) + "':'" + FourChars(p.type) +
                    "'(\"" + p.data + "\")";
        }
        text += " }";
    } else {
        text = "'" + FourChars(desc->descriptorType) + "'";
    }
    char **handle = (char **)malloc(sizeof *handle);
    if (handle == NULL || (*handle = strdup(text.c_str())) == NULL) {
        free(handle);
        return memFullErr;
    }
    *result = handle;
    return noErr;
}

void DisposeHandle(Handle handle)
{
    if (handle != NULL) {
        free(*handle);
        free(handle);
    }
}

OSStatus AEDisposeDesc(AEDesc *desc)
{
    if (desc != NULL) {
        if (desc->descriptorType == typeAppleEvent) {
            delete (EventData *)desc->dataHandle;
        }
        desc->descriptorType = typeNull;
        desc->dataHandle = NULL;
    }
    return noErr;
}

void AppleEvents_SetReceiver(AppleEventsReceiver receiver, void *clientData)
{
    std::lock_guard<std::mutex> guard(gReceiverLock);
    gReceiver = receiver;
    gReceiverData = clientData;
}

char *AppleEvents_CopyParameter(const AppleEvent *event, AEKeyword keyword, DescType *outType,
                                size_t *outLength)
{
    if (event == NULL || event->descriptorType != typeAppleEvent || event->dataHandle == NULL) {
        return NULL;
    }
    for (const Parameter &p : ((const EventData *)event->dataHandle)->parameters) {
        if (p.keyword == keyword) {
            char *copy = (char *)malloc(p.data.size() + 1);
            if (copy != NULL) {
                memcpy(copy, p.data.data(), p.data.size());
                copy[p.data.size()] = '\0';
                *outType = p.type;
                *outLength = p.data.size();
            }
            return copy;
        }
    }
    return NULL;
}
