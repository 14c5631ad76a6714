#include "vmipcAppleEvent.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "cfPropertyList.h"
#include "log.h"

namespace {

#define typePropertyList AE_FOUR_CHAR('V', 'P', 's', 't')
#define keyQuietLaunch AE_FOUR_CHAR('R', 'f', 'P', 'A')

const double kDefaultReplySeconds = 3.0;
const double kOneTick = 1.0 / 60;

NSString *StringOf(id object)
{
    return object != nil && object->isKindOfClass(NSString::Class())
               ? static_cast<NSString *>(object)
               : nullptr;
}

OSStatus StringItem(id item, AEDesc *out)
{
    NSString *string = StringOf(item);
    if (string == nullptr) {
        return paramErr;
    }
    const std::string &utf8 = string->UTF8String();
    return AECreateDesc(typeUTF8Text, utf8.data(), (Size)utf8.size(), out);
}

OSStatus RecordItem(id item, AEDesc *out)
{
    if (item == nil || !item->isKindOfClass(VMAppleEvent::Class())) {
        return paramErr;
    }
    return static_cast<VMAppleEvent *>(item)->copyIntoEventRecord(out);
}

}  // namespace

const NSClassInfo &VMAppleEvent::Class()
{
    static const NSClassInfo info("VMAppleEvent", &NSObject::Class());
    return info;
}

VMAppleEvent *VMAppleEvent::eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                ProcessSerialNumber psn, OSStatus *errorCode)
{
    VMAppleEvent *event =
        (new VMAppleEvent)->initWithEventClass(eventClass, eventID, psn, errorCode);
    return event != nullptr ? static_cast<VMAppleEvent *>(event->autorelease()) : nullptr;
}

VMAppleEvent *VMAppleEvent::eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                                id bundleIdentifier, OSStatus *errorCode)
{
    VMAppleEvent *event =
        (new VMAppleEvent)->initWithEventClass(eventClass, eventID, bundleIdentifier, errorCode);
    return event != nullptr ? static_cast<VMAppleEvent *>(event->autorelease()) : nullptr;
}

VMAppleEvent *VMAppleEvent::eventRecordWithErrorCode(OSStatus *errorCode)
{
    VMAppleEvent *record = (new VMAppleEvent)->initRecordWithErrorCode(errorCode);
    return record != nullptr ? static_cast<VMAppleEvent *>(record->autorelease()) : nullptr;
}

VMAppleEvent *VMAppleEvent::finishInit(OSStatus status, OSStatus *errorCode)
{
    if (errorCode != NULL) {
        *errorCode = status;
    }
    if (status != noErr) {
        release();
        return nullptr;
    }
    return this;
}

VMAppleEvent *VMAppleEvent::initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                               ProcessSerialNumber psn, OSStatus *errorCode)
{
    AEAddressDesc target;
    OSStatus status = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &target);
    if (status != noErr) {
        return finishInit(status, errorCode);
    }
    return initWithEventClass(eventClass, eventID, &target, errorCode);
}

VMAppleEvent *VMAppleEvent::initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                               id bundleIdentifier, OSStatus *errorCode)
{
    NSString *identifier = StringOf(bundleIdentifier);
    if (identifier == nullptr || identifier->UTF8String().empty()) {
        return finishInit(paramErr, errorCode);
    }
    const std::string &utf8 = identifier->UTF8String();
    AEAddressDesc target;
    OSStatus status =
        AECreateDesc(typeApplicationBundleID, utf8.data(), (Size)utf8.size(), &target);
    if (status != noErr) {
        return finishInit(status, errorCode);
    }
    return initWithEventClass(eventClass, eventID, &target, errorCode);
}

VMAppleEvent *VMAppleEvent::initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                               AEAddressDesc *target, OSStatus *errorCode)
{
    OSStatus status = AECreateAppleEvent(eventClass, eventID, target, kAutoGenerateReturnID,
                                         kAnyTransactionID, &eventRecord_);
    AEDisposeDesc(target);
    return finishInit(status, errorCode);
}

VMAppleEvent *VMAppleEvent::initRecordWithErrorCode(OSStatus *errorCode)
{
    isRecord_ = true;
    return finishInit(AECreateList(NULL, 0, true, &eventRecord_), errorCode);
}

VMAppleEvent::~VMAppleEvent()
{
    AEDisposeDesc(&eventRecord_);
    AEDisposeDesc(&replyEvent_);
}

OSStatus VMAppleEvent::addNullForKey(AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    AEDesc null = {typeNull, nullptr};
    return AEPutParamDesc(&eventRecord_, key, &null);
}

OSStatus VMAppleEvent::addBool(bool value, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    uint8 byte = value ? 1 : 0;
    return AEPutParamPtr(&eventRecord_, key, typeBoolean, &byte, 1);
}

OSStatus VMAppleEvent::addInt(int32 value, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    return AEPutParamPtr(&eventRecord_, key, typeSInt32, &value, sizeof value);
}

OSStatus VMAppleEvent::addItem(id item, AEKeyword key, OSStatus (*makeItem)(id, AEDesc *))
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    AEDesc desc;
    OSStatus status = makeItem(item, &desc);
    if (status == noErr) {
        status = AEPutParamDesc(&eventRecord_, key, &desc);
        AEDisposeDesc(&desc);
    }
    return status;
}

OSStatus VMAppleEvent::addString(id string, AEKeyword key)
{
    return addItem(string, key, StringItem);
}

OSStatus VMAppleEvent::addRecord(id record, AEKeyword key)
{
    return addItem(record, key, RecordItem);
}

OSStatus VMAppleEvent::addProcessSerialNumber(ProcessSerialNumber psn, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    return AEPutParamPtr(&eventRecord_, key, typeProcessSerialNumber, &psn, sizeof psn);
}

OSStatus VMAppleEvent::addCurrentPSNforKey(AEKeyword key)
{
    ProcessSerialNumber psn;
    OSStatus status = GetCurrentProcess(&psn);
    return status != noErr ? status : addProcessSerialNumber(psn, key);
}

OSStatus VMAppleEvent::addList(size_t count, const std::function<id(size_t)> &itemAt, AEKeyword key,
                               OSStatus (*makeItem)(id, AEDesc *))
{
    AEDescList list;
    OSStatus status = AECreateList(NULL, 0, false, &list);
    for (size_t i = 0; status == noErr && i < count; i++) {
        AEDesc item;
        status = makeItem(itemAt(i), &item);
        if (status == noErr) {
            status = AEPutDesc(&list, 0, &item);
        }
        AEDisposeDesc(&item);
    }
    if (status == noErr) {
        status = AEPutParamDesc(&eventRecord_, key, &list);
    }
    AEDisposeDesc(&list);
    return status;
}

OSStatus VMAppleEvent::addStringArray(id strings, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    if (strings == nil || !strings->isKindOfClass(NSArray::Class())) {
        return paramErr;
    }
    auto *array = static_cast<NSArray *>(strings);
    return addList((size_t)array->count(),
                   [array](size_t i) { return array->objectAtIndex((CFIndex)i); }, key, StringItem);
}

OSStatus VMAppleEvent::addRecordArray(const std::vector<id> &records, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    return addList(
        records.size(), [&records](size_t i) { return records[i]; }, key, RecordItem);
}

OSStatus VMAppleEvent::addPropertyList(id plist, AEKeyword key)
{
    if (eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    CFPropertyListRef value = NSPropertyListFromObject(plist);
    CFDataRef data = value != NULL ? CFPropertyListCreateData(
                                         NULL, value, kCFPropertyListBinaryFormat_v1_0, 0, NULL)
                                   : NULL;
    if (data == NULL) {
        Warning("%s, Error, unable to serialze data. %s\n",
                "-[VMAppleEvent addPropertyList:forKey:]",
                value == NULL ? "not a property list" : "no binary form");
        return paramErr;
    }
    OSStatus status = AEPutParamPtr(&eventRecord_, key, typePropertyList, CFDataGetBytePtr(data),
                                    (Size)CFDataGetLength(data));
    CFRelease(data);
    return status;
}

OSStatus VMAppleEvent::sendAndWaitForReply(bool waitForReply, double timeOutInSeconds)
{
    if (isRecord_ || eventRecord_.descriptorType == typeNull) {
        return errAETypeError;
    }
    AppleEvent reply;
    long ticks = (long)(timeOutInSeconds * 60);
    OSStatus status =
        AESendMessage(&eventRecord_, &reply, waitForReply ? kAEWaitReply : kAENoReply, ticks);
    if (reply.descriptorType != typeNull) {
        AEDisposeDesc(&replyEvent_);
        replyEvent_ = reply;
    }
    AEDisposeDesc(&eventRecord_);
    return status;
}

OSStatus VMAppleEvent::sendAndWaitForReply(bool waitForReply)
{
    return sendAndWaitForReply(waitForReply, waitForReply ? kDefaultReplySeconds : kOneTick);
}

OSStatus VMAppleEvent::getReplyValueForKey(AEKeyword key, int32 *value)
{
    if (replyEvent_.descriptorType == typeNull) {
        return errAETypeError;
    }
    if (value == NULL) {
        return paramErr;
    }
    return AEGetParamPtr(&replyEvent_, key, typeSInt32, NULL, value, sizeof *value, NULL);
}

OSStatus VMAppleEvent::getReplyValueForKey(AEKeyword key, NSString **value)
{
    if (isRecord_ || replyEvent_.descriptorType == typeNull) {
        return errAETypeError;
    }
    if (value == NULL) {
        return paramErr;
    }
    Size size = 0;
    DescType type;
    OSStatus status = AESizeOfParam(&replyEvent_, key, &type, &size);
    if (status != noErr) {
        return status;
    }
    char *buffer = (char *)calloc(1, (size_t)size + 1);
    if (buffer == NULL) {
        return memFullErr;
    }
    status = AEGetParamPtr(&replyEvent_, key, typeUTF8Text, NULL, buffer, size, NULL);
    if (status == noErr) {
        *value = NSString::stringWithUTF8String(buffer);
    }
    free(buffer);
    return status;
}

int32 VMAppleEvent::replyErrorNumber()
{
    int32 value = 0;
    return getReplyValueForKey(keyErrorNumber, &value) == noErr ? value : 0;
}

NSString *VMAppleEvent::replyErrorString()
{
    NSString *value = nullptr;
    return getReplyValueForKey(keyErrorString, &value) == noErr ? value : nullptr;
}

OSStatus VMAppleEvent::getReplyValueAsInt(int32 *value)
{
    return getReplyValueForKey(keyDirectObject, value);
}

OSStatus VMAppleEvent::copyIntoEventRecord(AEDesc *out) const
{
    return out == NULL ? paramErr : AEDuplicateDesc(&eventRecord_, out);
}

VMAppleEvent *VMAppleEventQuietLaunchRecord(void)
{
    VMAppleEvent *record = VMAppleEvent::eventRecordWithErrorCode(NULL);
    if (record != nullptr && record->addBool(true, keyQuietLaunch) != noErr) {
        return nullptr;
    }
    return record;
}
