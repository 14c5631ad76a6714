// Whether a document's console has the user's focus: only while the application's key window
// belongs to it, that window's controller connects USB devices automatically while key, and
// the view mode is neither Seamwork nor none. The console hears the value again at each login
// switch, window focus change and change along the document's VM, console and cooperation.
#pragma once

#include "foundationObject.h"

class DUIDocument;
class NSNotification;

class DUIDocumentFocusState : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    DUIDocumentFocusState *initWithDocument(DUIDocument *document);
    DUIDocument *document() const { return document_.get(); }
    // Retains the document; moves the observations to the new one and sends its focus.
    void setDocument(DUIDocument *document);

    bool documentHasFocus() const;
    // Nothing without a VM or console.
    void updateMKSFocus();
    void onUserSessionChanged(NSNotification *notification);
    void onDocumentWindowFocusChanged(NSNotification *notification);
    void observeValueForKeyPath(const std::string &keyPath, id object) override;

protected:
    ~DUIDocumentFocusState() override;

private:
    NSHolder<DUIDocument> document_;
};
