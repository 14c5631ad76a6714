// Tab view items: the label, identifier and view of one tab.
#pragma once

#include <string>

#include "appKitView.h"

class NSTabViewItem : public NSObject {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    NSTabViewItem *initWithIdentifier(const std::string &identifier);

    const std::string &identifier() const { return identifier_; }
    void setIdentifier(const std::string &identifier) { identifier_ = identifier; }
    const std::string &label() const { return label_; }
    void setLabel(const std::string &label) { label_ = label; }
    // Retained; nil for none.
    NSView *view() const { return view_; }
    void setView(NSView *view);

protected:
    ~NSTabViewItem() override;

private:
    std::string identifier_;
    std::string label_;
    NSView *view_ = nullptr;
};
