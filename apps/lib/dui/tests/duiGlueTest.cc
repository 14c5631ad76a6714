// The model-to-interface glue: errors, key-value slots, and who hears of an operation's end.
#include <gtest/gtest.h>

#include <sigc++/sigc++.h>

#include <functional>
#include <string>

#include "cuiTestDlgMgr.h"
#include "cuiVMMgr.h"
#include "dudoError.h"
#include "duiGlue.h"
#include "duiTrackableProxy.h"
#include "foundationText.h"

namespace {

using ns::Sel;

// A delegate that records what each selector was sent.
class Delegate : public NSObject, public DUITrackable {
public:
    // The member pointer picks the counter to raise, so one function serves the three selectors.
    // The argument is kept as a bare pointer without a retain, which is enough to compare it with
    // the context; an invocation without arguments sets it to null.
    static NSArgument Record(id self, NSInvocation &inv, int Delegate::*count)
    {
        auto *d = static_cast<Delegate *>(self);
        d->*count += 1;
        d->lastArgument = inv.arguments().empty() ? nullptr : inv.arguments()[0].object;
        return {};
    }
    static const NSClassInfo &Class()
    {
        // Built once, on the first call. In the type string, v is the void result, the first @ and
        // the colon are the receiver and the selector, and the last @ is the one object argument.
        static const NSClassInfo info(
            "DUIGlueTestDelegate", &NSObject::Class(),
            {{"opDone:", "v@:@",
              [](id s, NSInvocation &i) { return Record(s, i, &Delegate::dones); }},
             {"opAborted:", "v@:@",
              [](id s, NSInvocation &i) { return Record(s, i, &Delegate::aborts); }},
             {"opProgress:", "v@:@",
              [](id s, NSInvocation &i) { return Record(s, i, &Delegate::progresses); }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    DUITrackableProxy *trackableProxy() override { return DUITrackableProxyGet(this, &proxy_); }
    // Cuts off whatever is bound to this object: after this call the tests find their slots empty
    // and the signal without connections.
    void invalidateTrackableProxy() override { DUITrackableProxyInvalidate(&proxy_); }

    int dones = 0;
    int aborts = 0;
    int progresses = 0;
    id lastArgument = nullptr;

protected:
    // Invalidates while the delegate's members still exist, so that no slot can call into a
    // half-destroyed object. Being protected, the destructor cannot be reached by a plain delete
    // from a test, which has to release instead.
    ~Delegate() override { invalidateTrackableProxy(); }

private:
    DUITrackableProxySlot proxy_;
};
NS_REGISTER_CLASS(Delegate);

class KeyObserver : public NSObject {
public:
    // The separator makes repeats visible: two notifications for the same key would read
    // "percent;percent;".
    void observeValueForKeyPath(const std::string &keyPath, id) override { seen += keyPath + ";"; }
    std::string seen;
};

class DUIGlueTest : public testing::Test {
protected:
    void SetUp() override
    {
        delegate = new Delegate;
        context = NSMutableDictionary::dictionary();
        context->retain();  // the test's own reference, so counts can be read after release
        // Taken after the test's own retain, so this is the count to return to once the slots have
        // given their reference back. A count of baseCount + 1 means that one slot reference is
        // outstanding.
        baseCount = context->retainCount();
    }
    void TearDown() override
    {
        NSRelease(context);
        NSRelease(delegate);
    }
    std::string Entry(const char *key)
    {
        // A missing key becomes a marker text, so that a comparison fails with a readable value
        // instead of a null pointer being followed.
        id value = context->objectForKey(key);
        return value != nullptr ? value->description() : "<none>";
    }

    NSAutoreleasePool pool;
    Delegate *delegate = nullptr;
    NSMutableDictionary *context = nullptr;
    int baseCount = 0;
};

std::string UserInfo(NSError *error, const char *key)
{
    id value = error->userInfo()->objectForKey(key);
    return value != nullptr ? value->description() : "<none>";
}

TEST_F(DUIGlueTest, ErrorsKeepTheirDomainAndCode)
{
    dudo::Error dudoError(-12, utf::string("The node is gone. Try again."));
    cui::OpenVMError openError(utf::string("The file is locked. Close it elsewhere."), 8);
    cui::Error plainError(utf::string("Plain failure."));
    // A text with a message id the catalogue lacks shows its default text.
    cui::OpenVMError markedError(
        utf::string("@&!*@*@(msg.test.notInCatalogue)\"/vms/a.rux\" is not valid! Pick another."),
        2);
    // The error is held by reference because a copy as cui::Error would cut off the derived part,
    // and with it the type that decides the domain and the code.
    struct Case {
        const cui::Error &error;
        const char *domain;
        long code;
        const char *description;
        const char *suggestion;
    } cases[] = {
        {dudoError, "DUDOErrorDomain", -12, "The node is gone.", "Try again."},
        {openError, "DUIOpenVMErrorDomain", 8, "The file is locked.", "Close it elsewhere."},
        {plainError, "CUIErrorDomain", 0, "Plain failure.", ""},
        {markedError, "DUIOpenVMErrorDomain", 2, "\"/vms/a.rux\" is not valid!", "Pick another."},
    };
    for (const Case &c : cases) {
        // The first sentence becomes the description and the rest the recovery suggestion. In the
        // marked text the id prefix is gone, and the dot in "a.rux" ends no sentence because no
        // space follows it; the exclamation mark does.
        NSError *error = DUINSErrorFromException(c.error);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code) << c.domain;
        EXPECT_EQ(UserInfo(error, NSLocalizedDescriptionKey), c.description);
        EXPECT_EQ(UserInfo(error, NSLocalizedRecoverySuggestionErrorKey), c.suggestion);
    }
    // The byte C3 opens a two-byte UTF-8 sequence, but "(" cannot continue one, so the text is
    // invalid. An error object still comes back, with an empty dictionary in place of a
    // description.
    NSError *bad = DUINSErrorFromException(cui::Error(utf::string("bad \xC3(")));
    EXPECT_EQ(bad->userInfo()->count(), 0);
}

TEST_F(DUIGlueTest, DoneWithoutSelectorStillReleasesTheDictionary)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, nullptr, Sel("opAborted:"), context, &done, &abort);
    // One reference for the pair, although two slots were made.
    EXPECT_EQ(context->retainCount(), baseCount + 1);
    // There is no selector to perform, but running the slot is still what gives the reference
    // back.
    done();
    EXPECT_EQ(context->retainCount(), baseCount);
    EXPECT_EQ(delegate->dones + delegate->aborts, 0);
}

TEST_F(DUIGlueTest, AbortTellsTheDelegateThroughTheDictionary)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, Sel("opDone:"), Sel("opAborted:"), context, &done, &abort);
    // The first argument is the cancelled flag, which the dictionary shows as "1". The same call
    // stores the error and then performs the abort selector with the dictionary as its argument.
    abort(true, cui::Error(utf::string("Operation cancelled")));
    EXPECT_EQ(delegate->aborts, 1);
    EXPECT_EQ(delegate->lastArgument, context);
    EXPECT_EQ(Entry(DUICBInfoAbortCancelled), "1");
    id error = context->objectForKey(DUICBInfoAbortError);
    ASSERT_NE(error, nullptr);
    // The static_cast that follows checks nothing at run time, so the class has to be established
    // here.
    ASSERT_TRUE(error->isKindOfClass(NSError::Class()));
    EXPECT_EQ(static_cast<NSError *>(error)->domain(), "CUIErrorDomain");
    // The done slot still exists at this point: the abort that ran gave back the reference for
    // both.
    EXPECT_EQ(context->retainCount(), baseCount);
}

// A delegate that goes first takes both slots with it.
TEST_F(DUIGlueTest, SlotsOfAnInvalidatedDelegateNeverRun)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(delegate, Sel("opDone:"), Sel("opAborted:"), context, &done, &abort);
    delegate->invalidateTrackableProxy();
    EXPECT_TRUE(done.empty());
    EXPECT_TRUE(abort.empty());
    // Calling an empty sigc slot is allowed and does nothing, so a late end of the operation needs
    // no check by whoever holds the slot.
    done();
    abort(false, cui::Error(utf::string("x")));
    EXPECT_EQ(delegate->dones + delegate->aborts, 0);
    // Neither slot ran: the operation's reference goes back with the slots.
    done = cui::DoneSlot();
    abort = cui::AbortSlot();
    EXPECT_EQ(context->retainCount(), baseCount);
}

TEST_F(DUIGlueTest, SlotsDroppedUnrunGiveTheContextBack)
{
    {
        cui::DoneSlot done;
        cui::AbortSlot abort;
        DUIMakeDoneAbortSlots(delegate, Sel("opDone:"), Sel("opAborted:"), context, &done, &abort);
        // A copy shares the reference of its original, so three slots still add just one to the
        // count.
        cui::DoneSlot copy = done;
        EXPECT_EQ(context->retainCount(), baseCount + 1);
    }
    EXPECT_EQ(delegate->dones + delegate->aborts, 0);
    EXPECT_EQ(context->retainCount(), baseCount);
}

// The same with errors reported: with or without a delegate, an abort selector or a dialog
// manager, the one reference goes back when both slots are dropped unrun, and not before.
TEST_F(DUIGlueTest, ReportingErrorsSlotsDroppedUnrunGiveTheContextBack)
{
    const struct {
        const char *name;
        bool delegate;
        bool abortSelector;
        bool dialogs;
    } cases[] = {
        {"delegate", true, true, true},
        {"delegate without abort selector", true, false, true},
        {"delegate, no dialogs", true, false, false},
        {"no delegate", false, true, true},
        {"no delegate, no dialogs", false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared outside the inner block, so the dialog manager outlives the slots and the count
        // of its dialogs can be read after they are dropped.
        ombrix::test::TestDlgMgr dlgMgr;
        sigc::trackable bound;
        {
            cui::DoneSlot done;
            cui::AbortSlot abort;
            DUIMakeDoneAbortSlotsReportingErrors(c.delegate ? delegate : nullptr, Sel("opDone:"),
                                                 c.abortSelector ? Sel("opAborted:") : nullptr,
                                                 bound, c.dialogs ? &dlgMgr : nullptr, context,
                                                 &done, &abort);
            cui::AbortSlot copy = abort;
            // With done gone, abort and its copy could still run and need the dictionary, so the
            // reference has to stay until both are dropped at the end of the block.
            done = cui::DoneSlot();
            EXPECT_EQ(context->retainCount(), baseCount + 1);
        }
        EXPECT_EQ(context->retainCount(), baseCount);
        EXPECT_EQ(delegate->dones + delegate->aborts, 0);
        EXPECT_EQ(dlgMgr.Count("error"), 0u);
    }
}

// Each slot that hands an object on keeps its own reference to it, shared by its copies: the
// caller hands over nothing, and the reference goes once the slot has run, or with its last
// copy when it never runs. Slots made from one DUISlotContext share one reference: the one that
// runs gives it back for all.
TEST_F(DUIGlueTest, SlotsHoldTheObjectTheyHandOn)
{
    ombrix::test::TestDlgMgr dlgMgr;
    sigc::trackable bound;
    const cui::Error failure(utf::string("The disk is full. Free space."));
    const struct {
        const char *name;
        // Wraps slots of different signatures as a plain call without arguments, so that one loop
        // can drop, run and share each of them in the same way.
        std::function<std::function<void()>(const DUISlotContext &)> make;
        // The delegate's counter that the slot should raise, or null where the delegate hears
        // nothing.
        int *heard;
    } cases[] = {
        {"perform selector",
         [&](const DUISlotContext &c) -> std::function<void()> {
             cui::DoneSlot slot =
                 DUIMakePerformSelectorSlot(delegate, DUITrackableOf(delegate), Sel("opDone:"), c);
             // The slot is captured by value, so a copy of the returned function copies the slot
             // too and takes part in the shared reference.
             return [slot]() { slot(); };
         },
         &delegate->dones},
        {"release",
         [&](const DUISlotContext &c) -> std::function<void()> {
             cui::DoneSlot slot = DUIMakeReleaseSlot(c);
             return [slot]() { slot(); };
         },
         nullptr},
        {"abort",
         [&](const DUISlotContext &c) -> std::function<void()> {
             cui::AbortSlot slot =
                 DUIMakeAbortSlot(delegate, DUITrackableOf(delegate), Sel("opAborted:"), c);
             // The error is captured by reference, which holds because it lives until the end of
             // the test body, longer than the functions made in the loop.
             return [slot, &failure]() { slot(false, failure); };
         },
         &delegate->aborts},
        {"abort reporting errors",
         [&](const DUISlotContext &c) -> std::function<void()> {
             cui::AbortSlot slot =
                 DUIMakeAbortSlotReportingErrors(nullptr, bound, nullptr, &dlgMgr, c);
             return [slot, &failure]() { slot(false, failure); };
         },
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The delegate serves the whole test and its counters are not reset between cases, so the
        // call is checked as a difference.
        const int heardBefore = c.heard != nullptr ? *c.heard : 0;
        {
            // The pointer converts to a temporary DUISlotContext that is gone at the end of the
            // statement. The count read below therefore shows what the slot and its copy hold by
            // themselves.
            std::function<void()> run = c.make(context);
            std::function<void()> copy = run;
            EXPECT_EQ(context->retainCount(), baseCount + 1);
        }
        EXPECT_EQ(context->retainCount(), baseCount) << "dropped unrun";

        std::function<void()> run = c.make(context);
        run();
        // The function is still in scope here, so the reference was given back by the run and not
        // by the slot's destruction.
        EXPECT_EQ(context->retainCount(), baseCount) << "given back once run";
        if (c.heard != nullptr) {
            EXPECT_EQ(*c.heard, heardBefore + 1);
            EXPECT_EQ(delegate->lastArgument, context);
        }

        // One context object is handed to both slots, so together they add one reference and not
        // two.
        const DUISlotContext shared(context);
        std::function<void()> first = c.make(shared);
        std::function<void()> second = DUIMakeReleaseSlot(shared);
        EXPECT_EQ(context->retainCount(), baseCount + 1);
        first();
        // The shared context and both functions still exist, yet the count is back at its start: a
        // run releases for everyone who shares the context.
        EXPECT_EQ(context->retainCount(), baseCount) << "the slot that ran gave it back for both";
    }
    // Two because the reporting case runs its slot twice, once alone and once through the shared
    // context. The slots dropped unrun show nothing, and the plain abort case goes to the
    // delegate.
    EXPECT_EQ(dlgMgr.Count("error"), 2u);
}

TEST_F(DUIGlueTest, WithoutDelegateNothingIsHeardOrReleased)
{
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlots(nullptr, Sel("opDone:"), Sel("opAborted:"), context, &done, &abort);
    // Here a null delegate leaves the abort slot empty. The variant that reports errors keeps a
    // working one, because it can still show a dialog.
    EXPECT_TRUE(abort.empty());
    done();
    EXPECT_EQ(context->retainCount(), baseCount);
}

// Without a delegate a failure shows one error dialog, a cancellation none; the dictionary
// is released once either way, and a done releases it too.
TEST_F(DUIGlueTest, ReportingErrorsWithoutDelegate)
{
    struct Case {
        bool cancelled;
        bool succeed;
        size_t errorDialogs;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}};
    for (const Case &c : cases) {
        ombrix::test::TestDlgMgr dlgMgr;
        sigc::trackable bound;
        cui::DoneSlot done;
        cui::AbortSlot abort;
        DUIMakeDoneAbortSlotsReportingErrors(nullptr, Sel("opDone:"), Sel("opAborted:"), bound,
                                             &dlgMgr, context, &done, &abort);
        // The dictionary is held even though no delegate will receive it, so the release after the
        // run is checked against a reference that was really taken.
        EXPECT_EQ(context->retainCount(), baseCount + 1);
        if (c.succeed) {
            done();
        } else {
            abort(c.cancelled, cui::Error(utf::string("The disk is full. Free space.")));
        }
        EXPECT_EQ(context->retainCount(), baseCount) << c.cancelled << c.succeed;
        // An assertion that stops the test, since dialog(0) below needs an entry to exist.
        ASSERT_EQ(dlgMgr.Count("error"), c.errorDialogs) << c.cancelled << c.succeed;
        if (c.errorDialogs == 1) {
            // The dialog gets the whole text, not split into description and suggestion as in an
            // NSError.
            EXPECT_EQ(dlgMgr.dialog(0).text, utf::string("The disk is full. Free space."));
        }
    }
}

// A delegate without an abort selector: the user hears of the failure instead.
TEST_F(DUIGlueTest, ReportingErrorsToTheUserWhenTheDelegateHasNoAbortSelector)
{
    ombrix::test::TestDlgMgr dlgMgr;
    sigc::trackable bound;
    cui::DoneSlot done;
    cui::AbortSlot abort;
    DUIMakeDoneAbortSlotsReportingErrors(delegate, Sel("opDone:"), nullptr, bound, &dlgMgr, context,
                                         &done, &abort);
    // The null abort selector, not a null delegate, is what sends this failure to the dialog
    // manager. The delegate's abort count has to stay at zero.
    abort(false, dudo::Error(-3, utf::string("Lost.")));
    EXPECT_EQ(dlgMgr.Count("error"), 1u);
    EXPECT_EQ(delegate->aborts, 0);
    EXPECT_EQ(context->retainCount(), baseCount);
}

// The manager goes before the operation ends: nothing is shown through it.
TEST_F(DUIGlueTest, ErrorSlotOutlivingItsManagerIsSilent)
{
    sigc::trackable bound;
    cui::AbortSlot abort;
    {
        ombrix::test::TestDlgMgr dlgMgr;
        // The slot is assigned to a variable outside the block and so outlives the manager. The
        // end of the manager alone must empty it, as the bound object is still alive.
        abort = DUIMakeAbortSlotReportingErrors(nullptr, bound, nullptr, &dlgMgr, nullptr);
    }
    EXPECT_TRUE(abort.empty());
    abort(false, cui::Error(utf::string("x")));
}

TEST_F(DUIGlueTest, ProgressSlotFillsTheDictionaryAndKeepsIt)
{
    // A progress slot may run many times, so a run must not release the dictionary as a done or an
    // abort does. The count is at baseCount while the slot still exists: the test's own reference
    // keeps the dictionary alive.
    cui::ProgressSlot progress =
        DUIMakeProgressSlot(delegate, DUITrackableOf(delegate), Sel("opProgress:"), context);
    progress(40, utf::string("Copying"));
    progress(41, utf::string("Copying more"));
    EXPECT_EQ(delegate->progresses, 2);
    // The second report overwrites the first, since both use the same dictionary and the same
    // keys.
    EXPECT_EQ(Entry(DUICBInfoProgressProgress), "41");
    EXPECT_EQ(Entry(DUICBInfoProgressMessage), "Copying more");
    EXPECT_EQ(context->retainCount(), baseCount);
}

TEST_F(DUIGlueTest, KVOSlotOfAnInvalidatedProxyIsSilent)
{
    KeyObserver *observer = new KeyObserver;
    delegate->addObserver(observer, "percent");
    sigc::signal<void> changed;
    // The slot turns a model signal into a change notice for one key of the delegate, tied to the
    // delegate's proxy.
    changed.connect(DUIMakeKVOChangeSlotForObject(delegate, "percent"));
    changed();
    EXPECT_EQ(observer->seen, "percent;");
    delegate->invalidateTrackableProxy();
    changed();
    EXPECT_EQ(observer->seen, "percent;");
    // Invalidation removes the slot from the signal as well, instead of leaving a silent
    // connection behind.
    EXPECT_TRUE(changed.empty());
    // Unregistered before its release, because key-value observing does not retain its observers.
    delegate->removeObserver(observer, "percent");
    NSRelease(observer);
}

}  // namespace
