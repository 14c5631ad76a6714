/*
 * Turns model errors, strings and signals into Cocoa objects and calls, mostly by building slots.
 * A slot captures its target as a plain pointer, and for most of them sigc::track_obj ties the
 * slot to a trackable whose end empties it, so a late signal cannot reach a target that is gone.
 * The done and abort slots of one operation copy one DUISlotContext: an abort records its outcome
 * in the context, performs the selector with it and then gives it back. The makers of slot pairs
 * at the end choose between the delegate's selector, an error dialog and silence.
 */
#include "duiGlue.h"

#include "cuiDlg.h"
#include "cuiText.h"
#include "cuiVMMgr.h"
#include "dudoError.h"
#include "duiLocalized.h"
#include "duiTrackableProxy.h"
#include "foundationNotificationCenter.h"
#include "vm_assert.h"

const char *const DUDOErrorDomain = "DUDOErrorDomain";
const char *const DUIOpenVMErrorDomain = "DUIOpenVMErrorDomain";
const char *const CUIErrorDomain = "CUIErrorDomain";
const char *const DUIErrorDomain = "DUIErrorDomain";

const char *const DUICBInfoAbortCancelled = "DUICBInfoAbortCancelled";
const char *const DUICBInfoAbortError = "DUICBInfoAbortError";
const char *const DUICBInfoProgressProgress = "DUICBInfoProgressProgress";
const char *const DUICBInfoProgressMessage = "DUICBInfoProgressMessage";

namespace {

// The caller's context as a dictionary the slots can fill, or null.
NSMutableDictionary *ContextDictionary(id context)
{
    return context != nullptr && context->isKindOfClass(NSMutableDictionary::Class())
               ? static_cast<NSMutableDictionary *>(context)
               : nullptr;
}

void Perform(id target, SEL selector, id object)
{
    // Callers pass optional selectors and targets straight through; a null one makes this do
    // nothing.
    if (selector != nullptr && target != nullptr) {
        target->performSelector(selector, object);
    }
}

void RecordAbort(id context, bool cancelled, const cui::Error &error)
{
    // A context that is not a mutable dictionary gets no record, though the caller still performs
    // its selector with it.
    NSMutableDictionary *dict = ContextDictionary(context);
    if (dict != nullptr) {
        // Both keys are set for a cancellation too, so a handler has to read the flag and not take
        // the presence of an error as a failure.
        dict->setAnyObject(NSNumber::numberWithBool(cancelled), DUICBInfoAbortCancelled);
        dict->setAnyObject(DUINSErrorFromException(error), DUICBInfoAbortError);
    }
}

void ShowError(cui::DlgMgr *dlgMgr, bool cancelled, const cui::Error &error)
{
    if (!cancelled) {
        dlgMgr->NewError(cui::GetLocalString(error.what()), utf::string());
    }
}

}  // namespace

NSError *DUINSErrorFromException(const cui::Error &error)
{
    NSMutableDictionary *userInfo = NSMutableDictionary::dictionary();
    // A text that carries a message id is shown in the user's language, or as its default
    // text where the catalogue lacks it; never with the id.
    NSString *text = DUINSStringFromUtf(cui::GetLocalString(error.what()));
    if (text != nullptr) {
        NSString *description = nullptr;
        NSString *suggestion = nullptr;
        DUISplitMessageText(text, &description, &suggestion);
        userInfo->setObject(description, NSLocalizedDescriptionKey);
        userInfo->setObject(suggestion, NSLocalizedRecoverySuggestionErrorKey);
    }
    // The dynamic type picks the domain and code, so the error must arrive by reference to the
    // original object; a copy sliced to cui::Error would lose it. Any other type ends as
    // CUIErrorDomain with code 0, which says nothing about the kind of failure.
    if (auto *dudoError = dynamic_cast<const dudo::Error *>(&error)) {
        return NSError::errorWithDomain(DUDOErrorDomain, dudoError->GetCode(), userInfo);
    }
    if (auto *openError = dynamic_cast<const cui::OpenVMError *>(&error)) {
        return NSError::errorWithDomain(DUIOpenVMErrorDomain, openError->code, userInfo);
    }
    return NSError::errorWithDomain(CUIErrorDomain, 0, userInfo);
}

NSString *DUINSStringFromUtf(const utf::string &text)
{
    // Reading stops at the first zero byte, so text after an embedded one is dropped.
    return NSString::stringWithUTF8String(text.c_str());
}

utf::string DUIUtfFromNSString(NSString *text)
{
    return text != nullptr ? utf::string(text->UTF8String().c_str()) : utf::string();
}

void DUITouchKey(id object, const std::string &key)
{
    if (object != nullptr) {
        // No value changes between the two calls; the pair makes the key's observers read it
        // again.
        object->willChangeValueForKey(key);
        object->didChangeValueForKey(key);
    }
}

const sigc::trackable &DUITrackableOf(id object)
{
    // A null object fails the check like one of another class, since the cast of null is null.
    // Callers with an optional delegate test it first.
    auto *trackable = dynamic_cast<DUITrackable *>(object);
    VERIFY(trackable != nullptr);
    return *trackable->trackableProxy()->sigcTrackable();
}

sigc::slot<void> DUIMakeKVOChangeSlot(id target, const sigc::trackable &bound,
                                      const std::string &key)
{
    // The lambda does not retain the target, so the bound trackable must die no later than the
    // target does.
    return sigc::track_obj([target, key]() { DUITouchKey(target, key); }, bound);
}

sigc::slot<void> DUIMakeKVOChangeSlotForObject(id target, const std::string &key)
{
    return DUIMakeKVOChangeSlot(target, DUITrackableOf(target), key);
}

sigc::slot<void> DUIMakeUntrackedKVOChangeSlot(id target, const std::string &key)
{
    return [target, key]() { DUITouchKey(target, key); };
}

sigc::slot<void> DUIMakePostNotificationSlot(id object, const sigc::trackable &bound,
                                             const std::string &name)
{
    return sigc::track_obj(
        [object, name]() {
            NSNotificationCenter::defaultCenter()->postNotificationName(name.c_str(), object);
        },
        bound);
}

cui::DoneSlot DUIMakePerformSelectorSlot(id target, const sigc::trackable &bound, SEL selector,
                                         const DUISlotContext &object)
{
    return sigc::track_obj(
        [target, selector, object]() {
            // The object is given back only after the call, so it stays alive while the selector
            // runs. If the slot runs again, the selector is performed with null.
            Perform(target, selector, object.get());
            object.giveBack();
        },
        bound);
}

cui::DoneSlot DUIMakePerformSelectorSlotForObject(id target, SEL selector)
{
    // The null context means that the selector is performed with a null argument.
    return DUIMakePerformSelectorSlot(target, DUITrackableOf(target), selector, nullptr);
}

cui::DoneSlot DUIMakeReleaseSlot(const DUISlotContext &object)
{
    // Giving back resets the holder that all copies share, so a sibling slot made from the same
    // context sees null from then on.
    return [object]() { object.giveBack(); };
}

cui::ProgressSlot DUIMakeIgnoreSlot(id)
{
    return [](int, const utf::string &) {};
}

cui::AbortSlot DUIMakeAbortSlot(id target, const sigc::trackable &bound, SEL abortSelector,
                                const DUISlotContext &context)
{
    return sigc::track_obj(
        [target, abortSelector, context](bool cancelled, const cui::Error &error) {
            // Recording comes first so that the handler finds the keys in its dictionary, and
            // giving back comes last because it may drop the final reference.
            RecordAbort(context.get(), cancelled, error);
            Perform(target, abortSelector, context.get());
            context.giveBack();
        },
        bound);
}

cui::AbortSlot DUIMakeAbortSlotReportingErrors(id target, const sigc::trackable &bound,
                                               SEL abortSelector, cui::DlgMgr *dlgMgr,
                                               const DUISlotContext &context)
{
    // Only a target and a selector together count as a listener; either one alone falls through to
    // the dialog.
    if (target != nullptr && abortSelector != nullptr) {
        return DUIMakeAbortSlot(target, bound, abortSelector, context);
    }
    if (dlgMgr == nullptr) {
        return sigc::track_obj([context](bool, const cui::Error &) { context.giveBack(); }, bound);
    }
    // The lambda holds the manager as a plain pointer, so the slot is tied to the manager as well
    // as to the bound trackable, and the end of either empties it.
    const sigc::trackable &manager = *dlgMgr;
    return sigc::track_obj(
        [dlgMgr, context](bool cancelled, const cui::Error &error) {
            context.giveBack();
            ShowError(dlgMgr, cancelled, error);
        },
        bound, manager);
}

cui::ProgressSlot DUIMakeProgressSlot(id target, const sigc::trackable &bound, SEL selector,
                                      id context)
{
    return sigc::track_obj(
        [target, selector, context](int progress, const utf::string &text) {
            // Progress may be reported many times, so nothing is given back here. The context is
            // captured without a reference and has to outlive the slot's last run.
            NSMutableDictionary *dict = ContextDictionary(context);
            if (dict != nullptr) {
                dict->setAnyObject(NSNumber::numberWithInt(progress), DUICBInfoProgressProgress);
                dict->setAnyObject(DUINSStringFromUtf(text), DUICBInfoProgressMessage);
            }
            Perform(target, selector, context);
        },
        bound);
}

namespace {

// Both slots share the context: the slot that runs gives it back after its call, and if
// neither runs (the request abandoned, or its delegate gone) it goes with the last of them.
// A failure the target does not hear of (no target, or no abort selector) is shown through
// the dialog manager when there is one, unless it was a cancellation.
void MakeSharedDoneAbortSlots(id target, SEL doneSelector, SEL abortSelector,
                              const sigc::trackable &bound, cui::DlgMgr *dlgMgr, id context,
                              cui::DoneSlot *done, cui::AbortSlot *abort)
{
    // Both slots must copy this one object. Made from the plain context, each would hold a
    // reference of its own, and the slot that never ran would keep the context alive until it was
    // destroyed.
    const DUISlotContext shared(context);
    *done = DUIMakePerformSelectorSlot(target, bound, doneSelector, shared);
    // With a target but no abort selector, the outcome depends on the manager: without one, the
    // error is recorded in the context and no selector runs; with one, the dialog shows it and the
    // context gets no record.
    if (dlgMgr == nullptr || (target != nullptr && abortSelector != nullptr)) {
        *abort = sigc::track_obj(
            [target, abortSelector, shared](bool cancelled, const cui::Error &error) {
                // The target can be null here when there is no manager; then the context is just
                // given back.
                if (target != nullptr) {
                    RecordAbort(shared.get(), cancelled, error);
                    Perform(target, abortSelector, shared.get());
                }
                shared.giveBack();
            },
            bound);
        return;
    }
    *abort = DUIMakeAbortSlotReportingErrors(nullptr, bound, nullptr, dlgMgr, shared);
}

}  // namespace

void DUIMakeDoneAbortSlots(id delegate, SEL doneSelector, SEL abortSelector, id context,
                           cui::DoneSlot *done, cui::AbortSlot *abort)
{
    // This test has to precede DUITrackableOf, which does not accept null. The done slot can still
    // be called, the abort slot is left empty whatever it held before, and the context is not
    // retained.
    if (delegate == nullptr) {
        *done = DUIMakeReleaseSlot(nullptr);
        DUIEmptySlot(*abort);
        return;
    }
    MakeSharedDoneAbortSlots(delegate, doneSelector, abortSelector, DUITrackableOf(delegate),
                             nullptr, context, done, abort);
}

void DUIMakeDoneAbortSlotsReportingErrors(id delegate, SEL doneSelector, SEL abortSelector,
                                          const sigc::trackable &bound, cui::DlgMgr *dlgMgr,
                                          id context, cui::DoneSlot *done, cui::AbortSlot *abort)
{
    // The delegate's own trackable takes precedence, so the slots end with the delegate; the
    // caller's bound serves only when there is no delegate to track.
    MakeSharedDoneAbortSlots(delegate, doneSelector, abortSelector,
                             delegate != nullptr ? DUITrackableOf(delegate) : bound, dlgMgr,
                             context, done, abort);
}
