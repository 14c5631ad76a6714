// Controls that pick a file through the open or save panel run as a sheet on their window: a
// pop-up button whose first item shows the chosen file and whose last item browses, and a
// push button that writes the chosen path into a text field or the value that field is bound
// to.
#pragma once

#include <string>
#include <vector>

#include "appKitOpenPanel.h"
#include "appKitPopUpButton.h"

// Marks in the browse button's delegate's file types: the open panel may choose folders;
// the save panel treats packages as folders.
extern const char VMBrowseDirectoryFileType[];
extern const char VMBrowseBundlesAsDirectoryFileType[];

class VMOpenPanelPopUpButton : public NSPopUpButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Both require the three items an interface file gives the button (a button made in code
    // has none, which is a programming error).
    VMOpenPanelPopUpButton *initWithFrame(NSRect frame);
    void awakeFromNib() override;

    // Standardised; "" for none. Setting one requires the default title.
    const std::string &filename() const { return filename_; }
    void setFilename(const std::string &path);
    const std::vector<std::string> &filetypes() const { return filetypes_; }
    void setFiletypes(const std::vector<std::string> &types) { filetypes_ = types; }
    const std::string &prompt() const { return prompt_; }
    void setPrompt(const std::string &prompt) { prompt_ = prompt; }
    const std::string &defaultTitle() const { return defaultTitle_; }
    void setDefaultTitle(const std::string &title);
    const std::string &message() const { return message_; }
    void setMessage(const std::string &message) { message_ = message; }
    // The user-defaults key the last folder is remembered under; "" for none.
    const std::string &directoryPreferenceKey() const { return directoryPreferenceKey_; }
    void setDirectoryPreferenceKey(const std::string &key) { directoryPreferenceKey_ = key; }
    bool isSavePanel() const { return isSavePanel_; }
    void setIsSavePanel(bool on) { isSavePanel_ = on; }
    const std::string &directoryPath() const { return directoryPath_; }
    void setDirectoryPath(const std::string &path) { directoryPath_ = path; }
    // The chosen file's name when there is one, else the one set.
    std::string defaultFilename() const;
    void setDefaultFilename(const std::string &name) { defaultFilename_ = name; }
    bool canChooseFiles() const { return canChooseFiles_; }
    void setCanChooseFiles(bool on) { canChooseFiles_ = on; }
    bool canChooseDirectories() const { return canChooseDirectories_; }
    void setCanChooseDirectories(bool on) { canChooseDirectories_ = on; }
    bool canCreateDirectories() const { return canCreateDirectories_; }
    void setCanCreateDirectories(bool on) { canCreateDirectories_ = on; }
    bool treatsFilePackagesAsDirectories() const { return treatsPackagesAsDirectories_; }
    void setTreatsFilePackagesAsDirectories(bool on) { treatsPackagesAsDirectories_ = on; }
    // The panel's delegate and accessory view; retained.
    id delegate() const { return delegate_.get(); }
    void setDelegate(id delegate) { delegate_ = NSHolder<NSObject>(delegate); }
    NSView *accessoryView() const { return accessoryView_.get(); }
    void setAccessoryView(NSView *view) { accessoryView_ = NSHolder<NSView>(view); }

    // Not to be used: the first item's title follows the file (setDefaultTitle).
    void setTitle(const std::string &title);
    // The save panel when isSavePanel, else the open panel; the first item stays selected.
    void browseForFile(id sender);

protected:
    ~VMOpenPanelPopUpButton() override;

private:
    void setItems();
    void browseForFileToOpen();
    void browseForFileToSave();
    void setPanelValues(NSSavePanel *panel);
    void browseForFileDidEnd(NSSavePanel *panel, int returnCode);

    std::string filename_;
    std::vector<std::string> filetypes_;
    std::string prompt_;
    std::string defaultTitle_;
    bool hasDefaultTitle_ = false;
    std::string message_;
    std::string directoryPreferenceKey_;
    bool isSavePanel_ = false;
    std::string directoryPath_;
    std::string defaultFilename_;
    bool canChooseFiles_ = true;
    bool canChooseDirectories_ = false;
    bool canCreateDirectories_ = true;
    bool treatsPackagesAsDirectories_ = false;
    NSHolder<NSObject> delegate_;
    NSHolder<NSView> accessoryView_;
    NSHolder<NSSavePanel> panel_;  // while it runs
};

// The delegate may answer fileTypesForBrowse and fileTypesForSave (an array of types),
// filePathFromBrowse: and filePathFromSave: (the path chosen), and
// browseForFile:fileTypes:modalDelegate:didEndSelector:contextInfo: to run the open panel
// itself (the end selector passed as an integer).
class VMBrowseButton : public NSButton {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The button is its own target, with the default action.
    VMBrowseButton *initWithFrame(NSRect frame);
    // Outlets; not retained.
    NSTextField *pathTextField() const { return pathTextField_; }
    void setPathTextField(NSTextField *field) { pathTextField_ = field; }
    id delegate() const { return delegate_; }
    void setDelegate(id delegate) { delegate_ = delegate; }

    // NO: subclasses that browse with a save panel answer YES.
    virtual bool isSaveButton() const { return false; }
    void performDefaultActionForVMBrowseButton(id sender);
    void browseForFile(id sender);
    void saveToFile(id sender);
    // A confirmed panel tells the delegate and puts the path into the text field or the
    // value it is bound to.
    void sheetDidEnd(NSSavePanel *panel, int returnCode);

private:
    NSTextField *pathTextField_ = nullptr;
    id delegate_ = nullptr;
    NSHolder<NSSavePanel> panel_;  // while it runs
};
