// The settings items' transactions against a VM the host services manage, through the VM-wide
// item and the device items: each change lands in the ".rux" as the keys it changes, nested
// setters and held autocommits save once, a target freed first hears nothing, a refused save
// keeps the item open and dirty, the editability key paths and the validation rule.
#include <string>
#include <vector>

#include "appKitApplication.h"
#include "cuiVMEditable.h"
#include "duiSettingsFixture.h"
#include "duiVMDeviceBackedProxy.h"
#include "duiVMEditableProxy.h"
#include "foundationError.h"
#include "foundationNotificationCenter.h"
#include "logCapture.h"
#include "scriptedUser.h"

namespace {

using ombrix::test::CommitDelegate;
using ombrix::test::RuxDiff;
using Keys = std::set<std::string>;

// An item whose "name" has a validator refusing it, counting its validations.
class RefusedNameItem : public DUIVMEditableProxy {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info(
            "DuiRefusedNameItem", &DUIVMEditableProxy::Class(),
            {{"validateName:", "@@:@", [](id self, NSInvocation &) {
                  static_cast<RefusedNameItem *>(self)->validations++;
                  NSMutableArray *errors = NSMutableArray::array();
                  errors->addObject(NSError::errorWithDomain("test", 7, nullptr));
                  return NSArgument::Object(errors);
              }}});
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }
    int validations = 0;
};

// A concrete item that leaves the abstract messages to the base.
class BareItem : public DUIVMItem {};

class DuiVMItemTest : public ombrix::test::SettingsTest {
protected:
    void TearDown() override
    {
        NSRelease(item);
        item = nullptr;
        SettingsTest::TearDown();
    }
    void OpenItem(const std::string &cfg = ombrix::test::kSettingsDevices)
    {
        Open(cfg);
        item = (new DUIVMEditableProxy)->initWithEditableFactory(vm);
    }
    DUIVMEditableProxy *item = nullptr;
};

// Each setter of the VM-wide item commits at once and changes exactly its own keys.
TEST_F(DuiVMItemTest, EachVMWideChangeLandsAsExactlyItsKeys)
{
    OpenItem();
    const struct {
        const char *name;
        std::function<void(DUIVMEditableProxy *)> change;
        Keys keys;
    } cases[] = {
        {"battery",
         [](DUIVMEditableProxy *i) { i->setVirtualBatteryEnabled(true); },
         {"chipset.useAcpiBattery", "chipset.useApmBattery"}},
        {"vnc on",
         [](DUIVMEditableProxy *i) { i->setVncEnabled(true); },
         {"RemoteDisplay.vnc.enabled"}},
        {"vnc port",
         [](DUIVMEditableProxy *i) { i->setVncPort(5901); },
         {"RemoteDisplay.vnc.port"}},
        {"vnc password",
         [](DUIVMEditableProxy *i) { i->setVncPassword(String("secret")); },
         {"RemoteDisplay.vnc.key"}},
        {"host buffer",
         [](DUIVMEditableProxy *i) { i->setHardDiskHostBufferState(2); },
         {"hard-disk.hostBuffer"}},
        {"page alignment",
         [](DUIVMEditableProxy *i) { i->setHardDiskPageAlignmentState(1); },
         {"hard-disk.pageAlignment"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RuxDiff diff = Saved(item, [&] { c.change(item); });
        EXPECT_EQ(c.keys, diff.Keys());
        EXPECT_FALSE(item->isDirty());
        EXPECT_FALSE(item->isEditableLoaded()) << "closed after a successful commit";
    }
    EXPECT_TRUE(item->hasVncKey());
    EXPECT_EQ(5901, item->vncPort());
    // The password is stored in key form only.
    for (const auto &[key, value] : Rux()) {
        EXPECT_EQ(std::string::npos, value.find("secret")) << key;
    }
}

// The setters reached by message take a number; an argument of another class is refused with
// the runtime's exception and changes nothing.
TEST_F(DuiVMItemTest, AMessageSetterTakesOnlyANumber)
{
    OpenItem();
    const SEL setPort = sel_registerName("setVncPort:");
    ombrix::test::RuxEntries before = Rux();
    for (id wrong : {(id)String("5901"), (id)NSMutableArray::array()}) {
        NSInvocation call(setPort, {NSArgument::Object(wrong)});
        EXPECT_THROW(call.invokeWithTarget(item), NSException) << wrong->classInfo().name();
    }
    EXPECT_FALSE(item->isDirty());
    EXPECT_EQ(Keys{}, ombrix::test::DiffRux(before, Rux()).Keys());
    RuxDiff diff = Saved(item, [&] {
        NSInvocation call(setPort, {NSArgument::Object(NSNumber::numberWithInt(5901))});
        call.invokeWithTarget(item);
    });
    EXPECT_EQ(Keys{"RemoteDisplay.vnc.port"}, diff.Keys());
    EXPECT_EQ(5901, item->vncPort());
}

// The execution modes are stored as the three switches; "custom" writes nothing.
TEST_F(DuiVMItemTest, ExecutionModesAreStoredAsTheThreeSwitches)
{
    OpenItem();
    const struct {
        int mode;
        const char *exec;
        const char *mmu;
    } cases[] = {{2, "software", "software"},
                 {3, "hardware", "software"},
                 {4, "hardware", "hardware"},
                 {0, "automatic", "automatic"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        Saved(item, [&] { item->setExecutionMode(c.mode); });
        ombrix::test::RuxEntries rux = Rux();
        EXPECT_EQ(c.exec, rux["monitor.virtual_exec"]);
        EXPECT_EQ(c.mmu, rux["monitor.virtual_mmu"]);
        EXPECT_EQ(c.mode, item->executionMode());
    }
    ombrix::test::RuxEntries before = Rux();
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    DUISetAutocommitDisabled(true);
    item->setExecutionMode(5);
    DUISetAutocommitDisabled(false);
    ASSERT_TRUE(item->isDirty());
    ASSERT_TRUE(item->commitWithTarget(delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                       nullptr));
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, dones);
    EXPECT_EQ(Keys{}, ombrix::test::DiffRux(before, Rux()).Keys()) << "mode 5 writes nothing";
    delegate->release();
}

// The same value again neither dirties nor commits; the same password twice commits twice.
TEST_F(DuiVMItemTest, AnUnchangedValueCommitsNothingButAPasswordAlwaysCommits)
{
    OpenItem();
    Saved(item, [&] { item->setVncPort(5902); });
    int generation = Generation();
    item->setVncPort(5902);
    EXPECT_FALSE(item->isDirty());
    Saved(item, [&] { item->setVncPassword(String("pw")); });
    Saved(item, [&] { item->setVncPassword(String("pw")); });
    EXPECT_EQ(generation + 2, Generation());
    Saved(item, [&] { item->setVncPassword(String("")); });
    EXPECT_FALSE(item->hasVncKey());
}

// With the library-wide counter raised twice, nothing commits until it is back at 0 and a
// setter ends; lowering it commits nothing by itself; both held changes land in one save.
TEST_F(DuiVMItemTest, TheLibraryWideDisableHoldsEveryCommit)
{
    OpenItem();
    int generation = Generation();
    DUISetAutocommitDisabled(true);
    DUISetAutocommitDisabled(true);
    item->setVncPort(5903);
    DUISetAutocommitDisabled(false);
    item->setVirtualBatteryEnabled(true);
    DUISetAutocommitDisabled(false);
    EXPECT_TRUE(item->isDirty()) << "lowering the counter commits nothing";
    RuxDiff diff = Saved(item, [&] { item->setVncEnabled(true); });
    EXPECT_EQ(generation + 1, Generation()) << "one save for the three changes";
    EXPECT_EQ((Keys{"RemoteDisplay.vnc.port", "chipset.useAcpiBattery", "chipset.useApmBattery",
                    "RemoteDisplay.vnc.enabled"}),
              diff.Keys());
}

// A target released before the outcome hears nothing; the item still closes.
TEST_F(DuiVMItemTest, ATargetFreedFirstHearsNothing)
{
    OpenItem();
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    DUISetAutocommitDisabled(true);
    item->setVncPort(5904);
    DUISetAutocommitDisabled(false);
    int generation = Generation();
    ASSERT_TRUE(item->commitWithTarget(delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                       NSMutableDictionary::dictionary()));
    delegate->release();
    ASSERT_TRUE(RunUntil([&] { return Generation() > generation && !item->isEditableLoaded(); }));
    EXPECT_EQ(0, dones + aborts);
}

// A save the VM process refuses keeps the item open and dirty and gives the target the error
// in its context; a later commit after a reload succeeds and closes the item.
TEST_F(DuiVMItemTest, ARefusedSaveKeepsTheItemOpenAndDirty)
{
    Open(ombrix::test::kSettingsDevices, {"ombrix.test.cfgRefuse=msg.test.refused"});
    PowerOn();
    item = (new DUIVMEditableProxy)->initWithEditableFactory(vm);
    ombrix::test::LogCapture log;
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    DUISetAutocommitDisabled(true);
    item->setVncPort(5905);
    DUISetAutocommitDisabled(false);
    NSMutableDictionary *context = NSMutableDictionary::dictionary();
    ASSERT_TRUE(item->commitWithTarget(delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                       context));
    ASSERT_TRUE(RunUntil([&] { return dones + aborts > 0; }));
    EXPECT_EQ(1, aborts);
    EXPECT_EQ(context, delegate->context);
    auto *error = static_cast<NSError *>(context->objectForKey(DUICBInfoAbortError));
    ASSERT_NE(nullptr, error);
    EXPECT_EQ("com.ombrix.halvar.dui.transacting", error->domain());
    EXPECT_EQ(1, error->code());
    EXPECT_TRUE(log.contains("[com.ombrix.halvar.dui.transacting] ")) << log.text();
    EXPECT_TRUE(item->isDirty());
    EXPECT_TRUE(item->isEditableLoaded());
    EXPECT_EQ(5905, item->vncPort()) << "the value stays for correction";

    // The reload replaces the uncommitted value by the stored one; the next save goes through.
    item->reloadCachedData();
    EXPECT_FALSE(item->isDirty());
    EXPECT_EQ(5900, item->vncPort());
    item->setVncPort(5906);
    ASSERT_TRUE(RunUntil([&] { return !item->isEditableLoaded(); }));
    EXPECT_FALSE(item->isDirty());
    EXPECT_EQ(5906, item->vncPort());
    delegate->release();
}

// The devices-invalidated notification of the VM re-announces every property key of the
// VM-wide item, the host-buffer state included.
TEST_F(DuiVMItemTest, TheInvalidationReannouncesEveryPropertyKey)
{
    OpenItem();
    ASSERT_EQ(0, item->hardDiskHostBufferState());
    struct Told : NSObject {
        void observeValueForKeyPath(const std::string &keyPath, id) override
        {
            keys.push_back(keyPath);
        }
        std::vector<std::string> keys;
    } told;
    for (const std::string &key : item->propertyKeys()) {
        item->addObserver(&told, key);
    }
    NSNotificationCenter::defaultCenter()->postNotificationName(
        DUIVMDidInvalidateDevicesNotification, vm);
    EXPECT_EQ(item->propertyKeys(), told.keys);
    for (const std::string &key : item->propertyKeys()) {
        item->removeObserver(&told, key);
    }
}

// The editability key paths: two components ask the item, more go through the property.
TEST_F(DuiVMItemTest, EditabilityKeyPaths)
{
    OpenItem();
    auto *answer = static_cast<NSNumber *>(item->valueForKeyPath("@isEditable.vncPort"));
    ASSERT_NE(nullptr, answer);
    EXPECT_TRUE(answer->boolValue());
    answer = static_cast<NSNumber *>(item->valueForKeyPath("@isEditable.transaction.vncPort"));
    ASSERT_NE(nullptr, answer);
    EXPECT_TRUE(answer->boolValue());
    EXPECT_THROW(item->valueForKeyPath("@isEditable"), NSException)
        << "alone it is an ordinary key path";
}

// A validator of a property refuses the autocommit: the user sees the alert, nothing is
// saved and the item stays dirty; a clean item neither validates nor commits.
TEST_F(DuiVMItemTest, AFailedValidationShowsTheErrorsAndSavesNothing)
{
    Open();
    auto *refused = new RefusedNameItem;
    refused->initWithEditableFactory(vm);
    refused->autocommit();
    EXPECT_EQ(0, refused->validations) << "a clean item is not validated";

    ScriptedUser user;
    user.answerAlert(0);
    ombrix::test::LogCapture log;
    int generation = Generation();
    refused->setVncPort(5907);
    EXPECT_EQ(1, refused->validations);
    EXPECT_EQ(0u, user.pendingAnswers()) << "the alert was shown";
    EXPECT_TRUE(log.contains("Autocommit faild validation. Errors:")) << log.text();
    EXPECT_TRUE(refused->isDirty());
    EXPECT_EQ(generation, Generation());

    NSMutableArray *errors = nullptr;
    EXPECT_FALSE(refused->validate(&errors));
    ASSERT_NE(nullptr, errors);
    EXPECT_EQ(1, errors->count());
    refused->release();
}

// The VNC validators: nil becomes 1024; the range ends and the 8-character limit hold.
TEST_F(DuiVMItemTest, VncValidators)
{
    OpenItem();
    const struct {
        id value;
        bool valid;
    } ports[] = {{NSNumber::numberWithInt(1023), false},
                 {NSNumber::numberWithInt(1024), true},
                 {NSNumber::numberWithInt(65535), true},
                 {NSNumber::numberWithInt(65536), false}};
    for (const auto &c : ports) {
        id value = c.value;
        NSError *error = nullptr;
        EXPECT_EQ(c.valid, item->validateVncPort(&value, &error)) << c.value->description();
        EXPECT_EQ(c.valid, error == nullptr);
        if (error != nullptr) {
            EXPECT_EQ("DUIErrorDomain", error->domain());
            EXPECT_EQ(0, error->code());
            EXPECT_EQ("The port you entered is out of range.", error->localizedDescription());
        }
    }
    id none = nullptr;
    EXPECT_TRUE(item->validateVncPort(&none, nullptr));
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(1024, static_cast<NSNumber *>(none)->intValue());

    const struct {
        const char *text;
        bool valid;
    } passwords[] = {
        {"", true}, {"12345678", true}, {"123456789", false}, {"\xc3\xa9t\xc3\xa9", true}};
    for (const auto &c : passwords) {
        id value = String(c.text);
        NSError *error = nullptr;
        EXPECT_EQ(c.valid, item->validateVncPassword(&value, &error)) << c.text;
        EXPECT_EQ(c.valid, error == nullptr);
    }
    id nilPassword = nullptr;
    EXPECT_TRUE(item->validateVncPassword(&nilPassword, nullptr));

    // Without validation a nil port is 0.
    DUISetAutocommitDisabled(true);
    item->setNilValueForKey("vncPort");
    item->setNilValueForKey("vncEnabled");
    DUISetAutocommitDisabled(false);
    EXPECT_EQ(0, item->vncPort());
    EXPECT_FALSE(item->vncEnabled());
}

// Once the VM has gone no editable can be made: getters answer neutral values, setters do
// nothing.
TEST_F(DuiVMItemTest, WithoutAnEditableGettersAreNeutralAndSettersDoNothing)
{
    OpenItem();
    delete vm->adaptedVM();
    ASSERT_EQ(nullptr, vm->createEditable());
    item->setVncPort(6000);
    item->setVncPassword(String("x"));
    EXPECT_EQ(0, item->vncPort());
    EXPECT_FALSE(item->hasVncKey());
    EXPECT_FALSE(item->isDirty());
    EXPECT_TRUE(item->commitWithTarget(nullptr, nullptr, nullptr, nullptr));
}

// A commit with nothing open saves nothing and tells its target so at once: the done
// selector, with the caller's context; nothing reaches the stored configuration.
TEST_F(DuiVMItemTest, ACommitWithNothingOpenTellsItsTargetItIsDone)
{
    OpenItem();
    ASSERT_FALSE(item->isEditableLoaded());
    int generation = Generation();
    int dones = 0, aborts = 0;
    auto *delegate = new CommitDelegate(&dones, &aborts);
    EXPECT_TRUE(item->commitWithTarget(delegate, CommitDelegate::Done(), CommitDelegate::Aborted(),
                                       NSMutableDictionary::dictionary()));
    EXPECT_EQ(1, dones);
    EXPECT_EQ(0, aborts);
    EXPECT_EQ(generation, Generation());
    delegate->release();
}

TEST(DuiVMItemDeathTest, TheAbstractMessagesStop)
{
    BareItem *bare = new BareItem;
    EXPECT_DEATH(bare->key(), "NOT_REACHED");
    EXPECT_DEATH(bare->setAlwaysConnected(true), "NOT_REACHED");
    EXPECT_DEATH(bare->discard(), "NOT_REACHED");
    bare->release();
}

}  // namespace
