// The support-report window: runs the support-information tool with administrator rights,
// spins while it works and tells the user where the collected file went. One at a time; it
// closes itself once the run has ended. Main thread only.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#include <string>

#include "vmOneShotWindowController.h"

class NSNotification;
class NSProgressIndicator;
class KXSupportToolReader;

class KXSupportController : public VMOneShotWindowController {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    static const char *windowNibName() { return "kxSupport"; }
    // The live controller, or nil.
    static KXSupportController *instance();
    // Makes the controller when there is none and shows its window (which starts a run).
    static void show();
    // The tool's path on this host.
    static std::string supportToolPath();

    // Centres and shows the window; starts the tool when it is not running. While it runs
    // this only brings the window forward.
    void showWindow(id sender) override;
    // Ends a running tool (with the administrator right); the run then ends without a result.
    void cancelSupportScript(id sender);
    void windowDidLoad() override;

    NSProgressIndicator *supportProgressIndicator() const { return supportProgressIndicator_; }
    FILE *supportScriptPipe() const { return supportScriptPipe_; }
    // The id the tool told, -1 when none.
    pid_t supportScriptPID() const { return supportScriptPID_; }
    bool supportScriptRunning() const { return supportScriptRunning_; }

protected:
    ~KXSupportController() override;

private:
    void runSupportScript();
    void supportScriptFinished(NSNotification *notification);
    void showSupportErrorWithLogMessage(const std::string &message);
    // Whether pid is the started tool or one of its descendants.
    bool isToolOrDescendant(pid_t pid) const;
    void closeSupportScriptPipe();

    NSProgressIndicator *supportProgressIndicator_ = nullptr;
    FILE *supportScriptPipe_ = nullptr;
    pid_t supportScriptPID_ = -1;
    bool supportScriptRunning_ = false;
    // The child started (reaped when the run ends) and the background read of its output.
    pid_t toolChild_ = -1;
    NSHolder<KXSupportToolReader> reader_;
};
