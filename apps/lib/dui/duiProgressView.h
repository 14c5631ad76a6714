// A view that stacks the views of progress view controllers one below the other, like the
// rows of a list with alternating colours, and takes the total height of its rows. As the
// controllers' delegate it lays the rows out again when one changes its height.
#pragma once

#include <vector>

#include "appKitView.h"
#include "duiProgressViewController.h"

class DUIProgressView : public NSView, public DUIProgressViewControllerDelegate {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }

    // Turns off autoresizing of the rows.
    void awakeFromNib() override;
    bool isFlipped() const override { return true; }
    void didAddSubview(NSView *view) override;
    void willRemoveSubview(NSView *view) override;
    void doLayoutForProgressViewController(id controller);
    void doLayoutForProgressViewController(DUIProgressViewController *controller) override
    {
        doLayoutForProgressViewController(static_cast<id>(controller));
    }
    // The rows in the order added (kept apart from the subview list).
    std::vector<NSView *> rows() const { return NSHeldObjects(rows_); }
    static NSColor *alternatingRowColor();

protected:
    ~DUIProgressView() override;

private:
    void doLayout();
    std::vector<NSHolder<NSView>> rows_;
};
