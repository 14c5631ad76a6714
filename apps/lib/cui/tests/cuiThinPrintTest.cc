// The printer policy of templates made by the host services, some with every serial port
// taken, and of an instance: availability, the summary, and the saved switch; switching the
// printer on or off changes the ThinPrint port in the template's configuration file, an
// unchanged value leaves that file alone.
#include <fstream>
#include <sstream>
#include <string>

#include "cuiDeviceMgr.h"
#include "cuiGlobal.h"
#include "dudoLayoutMgr.h"
#include "cuiSubPolicyFixture.h"
#include "cuiThinPrint.h"
#include "cuiVMDeviceMgr.h"
#include "cuiVMEditable.h"
#include "cuiVMStatus.h"
#include "logCapture.h"

namespace {

using cui::policy::ThinPrint;

const std::string kPrint = "policyState/val/policySet/thinPrint/";

// Every serial port the VM may have, each backed by a file.
const CuiManagedVMTest::Entries kAllPorts = {
    {"serial0.present", "TRUE"}, {"serial0.fileType", "file"}, {"serial0.fileName", "s0.txt"},
    {"serial1.present", "TRUE"}, {"serial1.fileType", "file"}, {"serial1.fileName", "s1.txt"},
    {"serial2.present", "TRUE"}, {"serial2.fileType", "file"}, {"serial2.fileName", "s2.txt"},
    {"serial3.present", "TRUE"}, {"serial3.fileType", "file"}, {"serial3.fileName", "s3.txt"},
};

class CuiThinPrintTest : public CuiSubPolicyTest {
protected:
    // A port change saves through an editable that deletes itself when its command ends.
    void TearDown() override
    {
        EXPECT_TRUE(RunUntil([] { return cui::GetRpcMgr()->GetPendingCmdCount() == 0; }));
        CuiSubPolicyTest::TearDown();
    }
    // A template whose VM model has read its configuration.
    void MakeLoadedTemplate(const Entries &config = {})
    {
        MakeTemplate(config);
        ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    }
    std::string Config() const
    {
        std::ifstream in(cfgPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool HasThinPrintPort() const { return Config().find("\"thinprint\"") != std::string::npos; }
    std::string Generation() { return Get(vmRoot + "rux/cfgState/val/generationNo"); }
};

TEST_F(CuiThinPrintTest, ADisabledPrinterIsAvailableOnlyWhileASerialPortIsFree)
{
    const struct {
        const char *name;
        Entries config;
        bool available;
        const char *summary;
    } rows[] = {
        {"no ports", {}, true, "Disabled"},
        {"every port taken", kAllPorts, false, "Unavailable"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MakeLoadedTemplate(row.config);
        auto set = FreshSet();
        ThinPrint *printer = set->GetThinPrint();
        EXPECT_EQ(S(set->GetPolicySetPath()) + "thinPrint/", S(printer->GetPath()));
        EXPECT_FALSE(printer->IsEnabled());
        EXPECT_EQ(row.available, printer->IsAvailable());
        EXPECT_EQ(row.summary, S(printer->GetSummary()));
    }
}

TEST_F(CuiThinPrintTest, AnEnabledPrinterIsAvailableWithoutAFreePort)
{
    MakeLoadedTemplate(kAllPorts);
    Store(kPrint, {{"enabled/", "1"}});
    auto set = FreshSet();
    ThinPrint *printer = set->GetThinPrint();
    EXPECT_TRUE(printer->IsEnabled());
    EXPECT_TRUE(printer->IsAvailable());
    EXPECT_EQ("Enabled", S(printer->GetSummary()));
    printer->SetEnabled(false);
    EXPECT_EQ("Disabled", S(printer->GetSummary()));
}

// Availability is only ever set for a template's set.
TEST_F(CuiThinPrintTest, AnInstancesPrinterIsUnavailable)
{
    MakeInstance({{"policySet.thinPrint.enabled", "1"}});
    cui::policy::InstancePolicySet set((vmRoot + "mvm/").c_str());
    ThinPrint *printer = set.GetThinPrint();
    EXPECT_TRUE(printer->IsEnabled());
    EXPECT_FALSE(printer->IsAvailable());
    EXPECT_EQ("Unavailable", S(printer->GetSummary()));
}

TEST_F(CuiThinPrintTest, SwitchingThePrinterOnAddsItsPortToTheConfigurationFile)
{
    MakeLoadedTemplate();
    ASSERT_FALSE(HasThinPrintPort());
    auto set = FreshSet();
    ThinPrint *printer = set->GetThinPrint();
    printer->SetEnabled(true);
    SaveWith(printer, kPrint);
    EXPECT_EQ("1", Get(Node(kPrint + "enabled")));
    ASSERT_TRUE(RunUntil([&] { return HasThinPrintPort(); })) << Config();
    EXPECT_NE(std::string::npos, Config().find("serial0.fileType = \"thinprint\"")) << Config();
    // Without a Load between, the second save asks for the same state again: still one port.
    SaveWith(printer, kPrint);
    ASSERT_TRUE(RunUntil([&] { return vm->GetStatus()->GetCfgVersionNumber() >= 0; }));
    EXPECT_EQ(std::string::npos, Config().find("serial1.")) << Config();
    auto back = FreshSet();
    EXPECT_TRUE(back->GetThinPrint()->IsEnabled());
}

// The unchanged save starts no configuration change: the next change is the only one the
// host services count.
TEST_F(CuiThinPrintTest, AnUnchangedSaveLeavesTheConfigurationAlone)
{
    MakeLoadedTemplate();
    const std::string before = Config();
    const long generation = atol(Generation().c_str());
    auto set = FreshSet();
    ThinPrint *printer = set->GetThinPrint();
    SaveWith(printer, kPrint);
    EXPECT_EQ("0", Get(Node(kPrint + "enabled")));
    EXPECT_EQ(before, Config());
    printer->SetEnabled(true);
    SaveWith(printer, kPrint);
    ASSERT_TRUE(RunUntil([&] { return HasThinPrintPort(); }));
    ASSERT_TRUE(RunUntil([&] { return atol(Generation().c_str()) > generation; }));
    EXPECT_EQ(generation + 1, atol(Generation().c_str()));
}

TEST_F(CuiThinPrintTest, SwitchingThePrinterOffDisconnectsItsPort)
{
    MakeLoadedTemplate({{"serial0.present", "TRUE"},
                        {"serial0.fileType", "thinprint"},
                        {"serial0.startConnected", "TRUE"}});
    Store(kPrint, {{"enabled/", "1"}});
    auto set = FreshSet();
    ThinPrint *printer = set->GetThinPrint();
    ASSERT_TRUE(printer->IsEnabled());
    printer->SetEnabled(false);
    SaveWith(printer, kPrint);
    EXPECT_EQ("0", Get(Node(kPrint + "enabled")));
    ASSERT_TRUE(RunUntil([&] {
        return Config().find("serial0.startConnected = \"FALSE\"") != std::string::npos;
    })) << Config();
}

// A VM without a serial-port list: the accessor passes the null pointer on and keeps no
// policy.
TEST_F(CuiThinPrintTest, WithoutASerialPortListTheAccessorThrows)
{
    MakeLoadedTemplate();
    vm->GetDeviceMgr()->SetHost(nullptr);
    auto set = FreshSet();
    EXPECT_THROW(set->GetThinPrint(), cui::NullPointerError);
    EXPECT_THROW(set->GetThinPrint(), cui::NullPointerError);
}

// Another editable's save lands first, so the printer's editable is out of date and the host
// services refuse it: the failure is logged and the policy value is written all the same.
TEST_F(CuiThinPrintTest, AFailedPortChangeIsLoggedAndTheValueStillSaved)
{
    MakeLoadedTemplate();
    auto set = FreshSet();
    ThinPrint *printer = set->GetThinPrint();
    printer->SetEnabled(true);
    ombrix::test::LogCapture log;
    std::unique_ptr<cui::VMEditable> other(vm->NewEditable());
    other->Load();
    other->SetName("renamed");
    Outcome renamed;
    other->Save(AbortInto(renamed), DoneInto(renamed));
    SaveWith(printer, kPrint);
    EXPECT_EQ("1", Get(Node(kPrint + "enabled")));
    ASSERT_TRUE(RunUntil([&] {
        return log.text().find("ThinPrint: the printer port of the template was not changed") !=
               std::string::npos;
    }));
    ASSERT_TRUE(RunUntil([&] { return renamed.Ended(); }));
    EXPECT_EQ(1, renamed.dones) << renamed.error;
    EXPECT_FALSE(HasThinPrintPort());
}

}  // namespace
