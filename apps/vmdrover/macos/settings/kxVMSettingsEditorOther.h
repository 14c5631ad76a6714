// The "Other" editor of the Advanced category: the VM's remaining options (the virtual
// battery, the virtualization engine, hard disk buffering, remote display over VNC with its
// password and port) as an editable outline, with the selected option's explanation beside
// it. Its edited item is the VM's editable proxy. Main thread only.
#pragma once

#include <string>

#include "kxVMSettingsEditorStartupDevice.h"

class NSMutableDictionary;
class NSOutlineView;
class NSTableColumn;
class NSTextView;
class VMSettingsOutlineDictionary;

class KXVMSettingsEditorOther : public KXVMSettingsEditorBaseAdvanced {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // The interface file's name; a builder of it is registered on first use.
    static const char kNibName[];
    // Edits a new editable proxy of the document's VM.
    static KXVMSettingsEditorOther *editorForDocument(DUIDocument *document);

    std::string name() const override;
    // The option tree read from the edited item: a dictionary whose "children" are the rows.
    NSMutableDictionary *outlineDictionary();
    VMSettingsOutlineDictionary *outlineData() const { return outlineData_.get(); }
    void setOutlineData(VMSettingsOutlineDictionary *data);

    // The interface file's outlets.
    NSOutlineView *outlineView() const { return outlineView_; }
    void setOutlineView(NSOutlineView *view) { outlineView_ = view; }
    NSTextView *detailView() const { return detailView_; }
    void setDetailView(NSTextView *view) { detailView_ = view; }

    // The outline view's delegate: the selected option's "detail" shows beside it.
    void outlineViewSelectionDidChange(id notification);
    NSCell *dataCellForTableColumn(NSTableColumn *column, id item);

    void awakeFromNib() override;
    void closeView() override;

protected:
    ~KXVMSettingsEditorOther() override;

private:
    NSOutlineView *outlineView_ = nullptr;                // outlet
    NSTextView *detailView_ = nullptr;                    // outlet
    NSHolder<VMSettingsOutlineDictionary> outlineData_;
};
