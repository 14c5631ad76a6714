// One Apple event to one process, built parameter by parameter, sent once and then holding
// the reply; or a plain record of parameters to nest in an event or to hand to a launch. Every
// operation answers a status; nothing raises.
#pragma once

#include <functional>
#include <vector>

#include "appleEvents.h"
#include "foundationValues.h"

class VMAppleEvent : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Autoreleased, or nil with the status in *errorCode (which may be NULL; 0 on success).
    static VMAppleEvent *eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                             ProcessSerialNumber targetProcessSerialNumber,
                                             OSStatus *errorCode);
    // The identifier must be a non-empty string, else -50.
    static VMAppleEvent *eventWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                             id targetProcessBundleIdentifier, OSStatus *errorCode);
    static VMAppleEvent *eventRecordWithErrorCode(OSStatus *errorCode);
    // On failure these release the object and give nil.
    VMAppleEvent *initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                     ProcessSerialNumber targetProcessSerialNumber,
                                     OSStatus *errorCode);
    VMAppleEvent *initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                     id targetProcessBundleIdentifier, OSStatus *errorCode);
    VMAppleEvent *initRecordWithErrorCode(OSStatus *errorCode);

    // -10001 when there is no event or record (creation failed or it was sent); -50 for nil
    // or an object of the wrong kind.
    OSStatus addNullForKey(AEKeyword key);
    OSStatus addBool(bool value, AEKeyword key);
    OSStatus addInt(int32 value, AEKeyword key);
    OSStatus addString(id string, AEKeyword key);
    OSStatus addRecord(id record, AEKeyword key);
    OSStatus addProcessSerialNumber(ProcessSerialNumber psn, AEKeyword key);
    OSStatus addCurrentPSNforKey(AEKeyword key);
    OSStatus addStringArray(id strings, AEKeyword key);
    // The records are VMAppleEvent objects (an object array: the property-list NSArray holds
    // none).
    OSStatus addRecordArray(const std::vector<id> &records, AEKeyword key);
    // As a binary property list ('VPst'); a value with no such form is logged and gives -50.
    OSStatus addPropertyList(id plist, AEKeyword key);

    // Sends the event once (a record or a sent event: -10001); the reply, if any, replaces
    // replyEvent.
    OSStatus sendAndWaitForReply(bool waitForReply, double timeOutInSeconds);
    // 3 seconds when waiting, one tick when not.
    OSStatus sendAndWaitForReply(bool waitForReply);
    // The reply's 'errn' (0 when none) and 'errs' (nil when none, autoreleased).
    int32 replyErrorNumber();
    NSString *replyErrorString();
    OSStatus getReplyValueAsInt(int32 *value);

    const AEDesc &eventRecord() const { return eventRecord_; }
    const AEDesc &replyEvent() const { return replyEvent_; }
    bool isRecord() const { return isRecord_; }
    // A duplicate of eventRecord for the caller to dispose; -50 for a NULL out argument.
    OSStatus copyIntoEventRecord(AEDesc *out) const;

protected:
    ~VMAppleEvent() override;

private:
    VMAppleEvent *initWithEventClass(AEEventClass eventClass, AEEventID eventID,
                                     AEAddressDesc *targetDescriptor, OSStatus *errorCode);
    OSStatus getReplyValueForKey(AEKeyword key, int32 *value);
    OSStatus getReplyValueForKey(AEKeyword key, NSString **value);
    OSStatus addItem(id item, AEKeyword key, OSStatus (*makeItem)(id item, AEDesc *out));
    OSStatus addList(size_t count, const std::function<id(size_t)> &itemAt, AEKeyword key,
                     OSStatus (*makeItem)(id item, AEDesc *out));
    VMAppleEvent *finishInit(OSStatus status, OSStatus *errorCode);

    AEDesc eventRecord_ = {typeNull, nullptr};
    AEDesc replyEvent_ = {typeNull, nullptr};
    bool isRecord_ = false;
};

// A record whose boolean 'RfPA' is true: the launch properties of a quiet launch
// (autoreleased; nil when it cannot be made).
VMAppleEvent *VMAppleEventQuietLaunchRecord(void);
