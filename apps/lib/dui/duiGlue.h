// Where the UI model meets the interface objects: model errors as NSError values, model
// strings as NSString, model signals turned into key-value changes, notifications and
// selectors, and the done and abort slots that report an operation's end to a delegate
// through its context dictionary. Every slot that calls into an object is bounded by a
// sigc::trackable: once that dies, the slot is empty and never runs.
#pragma once

#include <sigc++/sigc++.h>

#include <memory>
#include <string>

#include "cuiError.h"
#include "foundationError.h"
#include "utfString.h"

namespace cui {
class DlgMgr;
}

extern const char *const DUDOErrorDomain;
extern const char *const DUIOpenVMErrorDomain;
extern const char *const CUIErrorDomain;
extern const char *const DUIErrorDomain;

// Keys the slots set in the caller's context dictionary before its selector runs.
extern const char *const DUICBInfoAbortCancelled;    // NSNumber, a BOOL
extern const char *const DUICBInfoAbortError;        // NSError
extern const char *const DUICBInfoProgressProgress;  // NSNumber, an int
extern const char *const DUICBInfoProgressMessage;   // NSString

// Autoreleased. The first sentence of the error's text is the description, the rest the
// recovery suggestion; a text that is not UTF-8 leaves the user info empty.
NSError *DUINSErrorFromException(const cui::Error &error);
// Autoreleased; nil for bad UTF-8.
NSString *DUINSStringFromUtf(const utf::string &text);
// "" for nil.
utf::string DUIUtfFromNSString(NSString *text);
void DUITouchKey(id object, const std::string &key);

// An object that stands for a model object it may outlive.
class DUIAdaptor {
public:
    virtual bool adaptationIsValid() const = 0;
    virtual void invalidateAdaptation() = 0;

protected:
    ~DUIAdaptor() = default;
};

// The trackable of the object's trackable proxy; the object must be a DUITrackable.
const sigc::trackable &DUITrackableOf(id object);

// The object (a context, most often) that the slots of one operation hand on: one reference
// they share, given back by the first of them that runs, after its call, or with the last copy
// of them when none runs. A slot made from a plain object gets a reference of its own.
class DUISlotContext {
public:
    DUISlotContext() = default;
    DUISlotContext(id object) : held_(std::make_shared<NSHolder<NSObject>>(object)) {}
    // nil once given back.
    id get() const { return held_ != nullptr ? held_->get() : nullptr; }
    void giveBack() const
    {
        if (held_ != nullptr) {
            held_->reset();
        }
    }

private:
    std::shared_ptr<NSHolder<NSObject>> held_;
};

template <class Slot>
Slot &DUIEmptySlot(Slot &slot)
{
    slot = Slot();
    return slot;
}

sigc::slot<void> DUIMakeKVOChangeSlot(id target, const sigc::trackable &bound,
                                      const std::string &key);
sigc::slot<void> DUIMakeKVOChangeSlotForObject(id target, const std::string &key);
// Bounded by nothing: whoever connects it disconnects it before the target goes.
sigc::slot<void> DUIMakeUntrackedKVOChangeSlot(id target, const std::string &key);
sigc::slot<void> DUIMakePostNotificationSlot(id object, const sigc::trackable &bound,
                                             const std::string &name);
// Performs the selector (when set) with the object, then gives the object back.
cui::DoneSlot DUIMakePerformSelectorSlot(id target, const sigc::trackable &bound, SEL selector,
                                         const DUISlotContext &object);
cui::DoneSlot DUIMakePerformSelectorSlotForObject(id target, SEL selector);
// Gives the object back; not bounded.
cui::DoneSlot DUIMakeReleaseSlot(const DUISlotContext &object);
cui::ProgressSlot DUIMakeIgnoreSlot(id object);
// Records the cancellation and the error in the dictionary, performs the selector (when
// set) with it, then gives it back.
cui::AbortSlot DUIMakeAbortSlot(id target, const sigc::trackable &bound, SEL abortSelector,
                                const DUISlotContext &context);
// With a target and a selector, DUIMakeAbortSlot. Otherwise gives the dictionary back and
// shows a failure that is no cancellation in an error dialog of the manager; bounded by the
// manager too.
cui::AbortSlot DUIMakeAbortSlotReportingErrors(id target, const sigc::trackable &bound,
                                               SEL abortSelector, cui::DlgMgr *dlgMgr,
                                               const DUISlotContext &context);
// Records the progress and its text in the dictionary and performs the selector (when set);
// the dictionary stays the caller's.
cui::ProgressSlot DUIMakeProgressSlot(id target, const sigc::trackable &bound, SEL selector,
                                      id context);

// With a delegate, the two slots share the dictionary (DUISlotContext); without one, the
// slots do nothing and a failure is silent.
void DUIMakeDoneAbortSlots(id delegate, SEL doneSelector, SEL abortSelector, id context,
                           cui::DoneSlot *done, cui::AbortSlot *abort);
// As DUIMakeDoneAbortSlots, but a failure nobody hears of (no delegate, or no abort selector)
// is shown through the dialog manager, unless it was a cancellation. The two slots share the
// dictionary in every case.
void DUIMakeDoneAbortSlotsReportingErrors(id delegate, SEL doneSelector, SEL abortSelector,
                                          const sigc::trackable &bound, cui::DlgMgr *dlgMgr,
                                          id context, cui::DoneSlot *done, cui::AbortSlot *abort);
