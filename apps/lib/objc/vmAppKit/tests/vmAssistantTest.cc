// The assistant framework: one manager per assistant class, the window title in step with
// the assistant, the cancel question and its answers, and the registry's lifetime.
#include <gtest/gtest.h>

#include <string>

#include "vmAssistant.h"
#include "vmColoredBackgroundView.h"

namespace {

// Counts the hooks; the title and the cancel answer are the base's.
class PlainAssistant : public VMAssistant {
public:
    // The link to the base's class info is what marks this class as an assistant; NSObject's,
    // which lacks it, is turned away in the last test. Each subclass needs its own Class() and
    // classInfo().
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMAssistantTestPlain", &VMAssistant::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    void start() override { ++starts; }
    void goForward() override { ++forwards; }
    void cancel() override { ++cancels; }
    int starts = 0, forwards = 0, cancels = 0;
};

// Asks first: keeps the question until the test answers it.
class AskingAssistant : public PlainAssistant {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("VMAssistantTestAsking", &PlainAssistant::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    // Depends on the number of forward steps, "Page 1" at first and "Page 2" after one, so a test
    // can see whether the window title was refreshed after the step.
    std::string title() const override { return "Page " + std::to_string(forwards + 1); }
    void shouldCancelWithCallbackTarget(id target, SEL selector, intptr_t context) override
    {
        askedTarget = target;
        askedSelector = selector;
        askedContext = context;
    }
    // Replies as a real question would, with the assistant, the answer and the context handed over
    // earlier. Call it only after shouldCancelWithCallbackTarget has stored a target and selector.
    // The assistant is a parameter so that a test can name the wrong one.
    void answer(VMAssistant *as, bool yes)
    {
        NSInvocation reply(askedSelector, {NSArgument::Object(as), NSArgument::Integer(yes),
                                           NSArgument::Integer(askedContext)});
        reply.invokeWithTarget(askedTarget);
    }
    id askedTarget = nullptr;
    SEL askedSelector = nullptr;
    // Starts at -1 because the manager is expected to pass 0, so a question that was never asked
    // cannot look like one that was.
    intptr_t askedContext = -1;
};

// A manager whose interface file is missing.
class NiblessManager : public VMAssistantManager {
public:
    std::string nibName() const override { return "NoSuchAssistant.nib"; }
};

class VMAssistantTest : public testing::Test {
protected:
    void TearDown() override
    {
        // The lookup makes a manager for a class the test did not use, so both always exist before
        // the first terminate. Once both are terminated the registry itself must be gone, which
        // also keeps state from leaking into the next test.
        for (VMAssistantManager *m :
             {VMAssistantManager::assistantManagerForClass<PlainAssistant>(),
              VMAssistantManager::assistantManagerForClass<AskingAssistant>()}) {
            m->terminate();
        }
        EXPECT_FALSE(VMAssistantManager::registryExists());
    }
    NSAutoreleasePool pool;
};

TEST_F(VMAssistantTest, OneManagerPerClassAndTheDefaultTitle)
{
    VMAssistantManager *m = VMAssistantManager::assistantManagerForClass<PlainAssistant>();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m, VMAssistantManager::assistantManagerForClass<PlainAssistant>());
    NSWindow *window = m->window();
    auto *assistant = static_cast<PlainAssistant *>(m->assistant());
    EXPECT_EQ(assistant->parentView(), m->containerView());
    EXPECT_EQ(assistant->forwardButton(), m->forwardButton());
    // This lookup adds a second manager; the next line checks that the first is still found, with
    // the same window.
    EXPECT_NE(m, VMAssistantManager::assistantManagerForClass<AskingAssistant>());
    EXPECT_EQ(window, VMAssistantManager::assistantManagerForClass<PlainAssistant>()->window());

    m->start();
    EXPECT_EQ(assistant->starts, 1);
    // PlainAssistant does not override title(), so this is the base's text.
    EXPECT_EQ(window->title(), "Assistant");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(m->helpButton()->isHidden());
    EXPECT_DOUBLE_EQ(m->backgroundView()->watermarkImageAlpha(), 0.75);
    EXPECT_EQ(m->backgroundView()->backgroundColor(), nullptr);
    EXPECT_DOUBLE_EQ(m->containerBackgroundView()->backgroundColor()->alphaComponent(), 0.8);

    EXPECT_TRUE(m->forwardButton()->performClick());
    EXPECT_EQ(assistant->forwards, 1);
}

// PlainAssistant leaves the question to the base, which says yes during the click itself, so
// cancel() has already run when performClick returns.
TEST_F(VMAssistantTest, TheBaseAnswerCancelsAtOnce)
{
    VMAssistantManager *m = VMAssistantManager::assistantManagerForClass<PlainAssistant>();
    auto *assistant = static_cast<PlainAssistant *>(m->assistant());
    EXPECT_TRUE(m->cancelButton()->performClick());
    EXPECT_EQ(assistant->cancels, 1);
}

TEST_F(VMAssistantTest, AnswersFromTheAskingAssistant)
{
    VMAssistantManager *m = VMAssistantManager::assistantManagerForClass<AskingAssistant>();
    auto *assistant = static_cast<AskingAssistant *>(m->assistant());
    m->start();
    // The step makes forwards 1, so the title must be read after goForward() to become "Page 2".
    m->forward(nullptr);
    EXPECT_EQ(m->window()->title(), "Page 2");
    m->cancel(nullptr);
    // The manager names itself as the receiver of the answer, which is how answer() below reaches
    // it.
    EXPECT_EQ(assistant->askedTarget, m);
    EXPECT_EQ(assistant->askedContext, 0);
    EXPECT_EQ(assistant->cancels, 0);  // not before the answer

    assistant->answer(assistant, false);  // no: nothing changes
    EXPECT_EQ(assistant->cancels, 0);
    EXPECT_TRUE(m->window()->isVisible());

    VMAssistantManager *other = VMAssistantManager::assistantManagerForClass<PlainAssistant>();
    // The reply still goes to the asking assistant's manager but names the other assistant, so the
    // manager has to compare it with its own before acting.
    assistant->answer(other->assistant(), true);  // another assistant's answer
    EXPECT_EQ(assistant->cancels, 0);

    // The same question still takes a yes after a no and after a reply naming another assistant.
    assistant->answer(assistant, true);
    EXPECT_EQ(assistant->cancels, 1);
}

TEST_F(VMAssistantTest, TerminateFreesTheRegistryAndTheNextLookupRemakesIt)
{
    NSWindow *firstWindow = nullptr;
    {
        // The terminated manager lives until this inner pool drains, so it can still be read
        // inside the block. Neither m nor firstWindow may be used after it.
        NSAutoreleasePool inner;
        VMAssistantManager *m = VMAssistantManager::assistantManagerForClass<PlainAssistant>();
        firstWindow = m->window();
        m->start();
        m->terminate();
        EXPECT_FALSE(firstWindow->isVisible());
        EXPECT_FALSE(VMAssistantManager::registryExists());
        EXPECT_EQ(m->assistant()->title(), "Assistant");  // alive until the pool drains
    }
    VMAssistantManager *again = VMAssistantManager::assistantManagerForClass<PlainAssistant>();
    EXPECT_TRUE(VMAssistantManager::registryExists());
    ASSERT_NE(again, nullptr);
    // The first assistant had been started once, so a count of 0 shows a new object. Comparing
    // addresses would prove less, as freed memory can be reused.
    EXPECT_EQ(static_cast<PlainAssistant *>(again->assistant())->starts, 0);
}

TEST_F(VMAssistantTest, NoManagerForANonAssistantOrAMissingInterfaceFile)
{
    EXPECT_EQ(VMAssistantManager::assistantManagerForClass(NSObject::Class(), nullptr), nullptr);
    // The extra parentheses keep the macro from splitting its arguments at the comma between the
    // template arguments.
    EXPECT_EQ((VMAssistantManager::assistantManagerForClass<PlainAssistant, NiblessManager>()),
              nullptr);
    // Nothing was registered: a later lookup with the real interface file makes one.
    EXPECT_NE(VMAssistantManager::assistantManagerForClass<PlainAssistant>(), nullptr);
}

}  // namespace
