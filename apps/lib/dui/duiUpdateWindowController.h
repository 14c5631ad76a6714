// The update window: what an update check found, and its installation.
#pragma once

#include <string>
#include <vector>

#include "foundationObject.h"

class NSString;

class DUIUpdateWindowController : public NSObject {
public:
    static const NSClassInfo &Class()
    {
        static const NSClassInfo info("DUIUpdateWindowController", &NSObject::Class());
        return info;
    }
    const NSClassInfo &classInfo() const override { return Class(); }

    // userAsked: the user chose the command (else a scheduled check).
    void checkForUpdates(bool userAsked) { checks_.push_back(userAsked); }
    const std::vector<bool> &checks() const { return checks_; }

    // What a check found: an update (url only for an informational one, else empty), or none.
    struct Update {
        std::string identifier;
        std::string version;
        unsigned build = 0;
        std::string description;
        std::string url;
    };
    struct NoUpdate {
        bool userInitiated = false;
        bool connected = false;
        std::string connectResult;
    };
    void showUpdate(const Update &update) { updates_.push_back(update); }
    void noUpdateAvailable(const NoUpdate &none) { noUpdates_.push_back(none); }
    const std::vector<Update> &updates() const { return updates_; }
    const std::vector<NoUpdate> &noUpdates() const { return noUpdates_; }

    // Asks the user to confirm the installation: the target gets doneSelector when confirmed,
    // abortSelector otherwise. The window answers nothing yet; the request is kept.
    void promptForInstall(id target, SEL abortSelector, SEL doneSelector)
    {
        prompt_ = {target, abortSelector, doneSelector};
        ++prompts_;
    }
    struct Prompt {
        id target = nullptr;
        SEL abortSelector = nullptr;
        SEL doneSelector = nullptr;
    };
    const Prompt &prompt() const { return prompt_; }
    int prompts() const { return prompts_; }

private:
    std::vector<bool> checks_;
    std::vector<Update> updates_;
    std::vector<NoUpdate> noUpdates_;
    Prompt prompt_;
    int prompts_ = 0;
};
