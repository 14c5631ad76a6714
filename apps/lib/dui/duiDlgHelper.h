// The model's dialogs on AppKit: information, warnings, errors, hints and questions become
// sheet alerts, the file browser an open-panel sheet; the password dialog has no face and
// answers cancelled. dui::DlgMgr makes them and stacks them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appKitMenu.h"
#include "appKitOpenPanel.h"
#include "duiDlgMgr.h"

// The alert of the model's dialogs; its suppression box is the check box.
class OBXAlert : public NSAlert {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
};

namespace dui {

// The alert presentation of one model dialog, a member of that dialog.
class DlgHelper : public Displayable {
public:
    // owner: the dialog this helper is a member of.
    explicit DlgHelper(cui::Dlg *owner);
    ~DlgHelper() override;
    DlgHelper(const DlgHelper &) = delete;
    DlgHelper &operator=(const DlgHelper &) = delete;

    OBXAlert *GetAlert() const { return mAlert.get(); }
    // The first sentence is the message, the rest the informative text; the text is shown
    // as it is, never used as a format.
    void SetText(const utf::string &text);
    // The default first, then the cancel button answering Escape, then the others; each
    // answers its index.
    void AddButtons(const std::vector<utf::string> &labels, int cancelIndex, int defaultIndex);
    void AddCheckbox();
    int GetResponse() const { return mResponse; }
    bool IsSuppressed() const { return mSuppressed; }
    // Sets the box before the alert is answered; nothing without a box.
    void SetSuppressed(bool suppressed);

    void Show(NSWindow *parent) override;
    sigc::connection ConnectGone(const sigc::slot<void> &slot) override;
    NSWindow *GetWindow() override;
    bool IsShown() override { return mShown; }
    bool CanHostChild() override { return false; }
    bool CanBeChild() override { return true; }
    bool IsRemovable() override { return true; }
    void Destroy() override { mOwner->Close(); }

    void DidEnd(int returnCode);

private:
    void HideAlert();

    NSHolder<OBXAlert> mAlert;
    bool mHasCheckbox = false;
    cui::Dlg *mOwner;
    int mResponse = 0;
    bool mSuppressed = false;
    bool mShown = false;
    NSWindow *mParent = nullptr;
    // Cleared when the owner goes, so that an answer slot that closed it is noticed.
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

class DlgInfo : public cui::DlgInfo {
public:
    explicit DlgInfo(const utf::string &text);
    DlgHelper &GetHelper() { return mHelper; }

private:
    DlgHelper mHelper{this};
};

class DlgWarning : public cui::DlgWarning {
public:
    explicit DlgWarning(const utf::string &text);
    DlgHelper &GetHelper() { return mHelper; }

private:
    DlgHelper mHelper{this};
};

class DlgError : public cui::DlgError {
public:
    explicit DlgError(const utf::string &text);
    DlgHelper &GetHelper() { return mHelper; }

private:
    DlgHelper mHelper{this};
};

class DlgHint : public cui::DlgHint {
public:
    explicit DlgHint(const utf::string &text);
    DlgHelper &GetHelper() { return mHelper; }
    void SetSuppressed(bool suppressed) override { mHelper.SetSuppressed(suppressed); }
    bool IsSuppressed() override { return mHelper.IsSuppressed(); }

private:
    DlgHelper mHelper{this};
};

class DlgQuestion : public cui::DlgQuestion {
public:
    DlgQuestion(const utf::string &text, const std::vector<utf::string> &labels, int cancelIndex,
                int defaultIndex, bool critical);
    DlgHelper &GetHelper() { return mHelper; }
    int GetChoice() override { return mHelper.GetResponse(); }

private:
    DlgHelper mHelper{this};
};

class DlgSQuestion : public cui::DlgSQuestion {
public:
    DlgSQuestion(const utf::string &text, const std::vector<utf::string> &labels, int cancelIndex,
                 int defaultIndex);
    DlgHelper &GetHelper() { return mHelper; }
    int GetChoice() override { return mHelper.GetResponse(); }
    void SetSuppressed(bool suppressed) override { mHelper.SetSuppressed(suppressed); }
    bool IsSuppressed() override { return mHelper.IsSuppressed(); }

private:
    DlgHelper mHelper{this};
};

// An open-panel sheet, for the model or for a client of DUIDlgMgr.
class DlgFileBrowser : public cui::DlgFileBrowser, public Displayable {
public:
    // For the model: the panel offers the filters' extensions ("*.iso" gives "iso").
    DlgFileBrowser(const utf::string &title, const utf::string &directory,
                   const utf::string &fileName,
                   const std::vector<cui::DlgFileBrowser::Filter> &filters);
    // For a client: its selector receives (panel, return code, context as an integer).
    DlgFileBrowser(NSOpenPanel *panel, const std::vector<std::string> &fileTypes, id delegate,
                   SEL didEndSelector, void *context);
    ~DlgFileBrowser() override;

    utf::string GetPath() override { return mPath; }
    int GetResult() override { return mCancelled ? 1 : 0; }
    void Hide() override;
    void Show() override;

    void Show(NSWindow *parent) override;
    sigc::connection ConnectGone(const sigc::slot<void> &slot) override;
    NSWindow *GetWindow() override { return mPanel.get(); }
    bool IsShown() override { return mShown; }
    bool CanHostChild() override { return false; }
    bool CanBeChild() override { return true; }
    bool IsRemovable() override { return true; }
    void Destroy() override { Close(); }

    NSOpenPanel *GetPanel() const { return mPanel.get(); }
    const std::vector<std::string> &GetFileTypes() const { return mFileTypes; }
    void DidEnd(int returnCode);

private:
    id mDelegate = nullptr;
    SEL mDidEndSelector = nullptr;
    void *mContext = nullptr;
    NSHolder<NSOpenPanel> mPanel;
    std::string mDirectory;
    std::string mFileName;
    std::vector<std::string> mFileTypes;
    bool mCancelled = true;
    utf::string mPath;
    bool mShown = false;
    NSWindow *mParent = nullptr;
};

// The extension of a file pattern: "*.iso" gives "iso", a pattern without one "".
std::string PatternExtension(const std::string &pattern);

}  // namespace dui

// The password dialog has no face: it answers empty texts and, on the next pass of the
// run loop, replies, so that its caller goes down its cancel path.
class DUIDlgPassword : public cui::DlgPassword {
public:
    DUIDlgPassword(int kind, const utf::string &text, const utf::string &user,
                   const utf::string &title);
    ~DUIDlgPassword() override;

    utf::string GetUser() override { return utf::string(); }
    utf::string GetPassword() override { return utf::string(); }
    utf::string GetDomain() override { return utf::string(); }
    bool IsRemembered() override { return false; }

private:
    void ReplyCancelled();
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};
