// A web view: HTML (or a URL) is loaded into the main frame after the policy delegate lets
// the navigation go on; the page's links can be clicked, which asks the policy delegate
// again; a right click asks the UI delegate for the menu. No script runs and no resource is
// fetched: the view shows the page's text, one line per paragraph, in a scroll view.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "appKitView.h"
#include "foundationValues.h"

class NSTextField;
class WebFrame;
class WebView;

// The navigation types of a navigation action's WebActionNavigationTypeKey.
enum WebNavigationType : int {
    WebNavigationTypeLinkClicked = 0,
    WebNavigationTypeFormSubmitted = 1,
    WebNavigationTypeBackForward = 2,
    WebNavigationTypeReload = 3,
    WebNavigationTypeFormResubmitted = 4,
    WebNavigationTypeOther = 5,
};

struct WebNavigationAction {
    WebNavigationType navigationType = WebNavigationTypeOther;
    // The URL the navigation leads to; empty for HTML loaded as a string.
    std::string url;
};

// Answers one navigation: the first of use or ignore counts, later calls do nothing.
class WebPolicyDecisionListener {
public:
    void use() { decide(true); }
    void ignore() { decide(false); }
    bool decided() const { return decided_; }
    bool used() const { return used_; }

private:
    void decide(bool use)
    {
        if (!decided_) {
            decided_ = true;
            used_ = use;
        }
    }
    bool decided_ = false;
    bool used_ = false;
};

class WebPolicyDelegate {
public:
    virtual ~WebPolicyDelegate() = default;
    // Must call use or ignore on the listener before returning; a navigation left undecided
    // is ignored.
    virtual void decidePolicyForNavigationAction(WebView *view, const WebNavigationAction &action,
                                                 WebFrame *frame,
                                                 WebPolicyDecisionListener *listener) = 0;
};

class WebUIDelegate {
public:
    virtual ~WebUIDelegate() = default;
    // The menu of a right click on the element (a link's URL, or empty for none): the items
    // to show; an empty list shows no menu.
    virtual std::vector<std::string> contextMenuItemsForElement(
        WebView *view, const std::string &linkURL,
        const std::vector<std::string> &defaultItems) = 0;
};

// What a page shows, as the HTML parser reads it (libxml2's, recovering from errors): its
// text, each paragraph, heading, list item, table row or line break beginning a line, runs of
// white space one space, and nothing of the head, scripts, styles or comments; and its links,
// each anchor's href (character references decoded, spaces around it trimmed) in page order.
struct WebPage {
    std::string text;
    std::vector<std::string> links;
};
WebPage WebPageRead(const std::string &html);

class WebFrame {
public:
    // Loads the HTML as the frame's page when the policy delegate lets it (navigation type
    // other); baseURL is kept as the page's URL (empty: "about:blank").
    void loadHTMLString(const std::string &html, const std::string &baseURL);
    // Navigates to the URL (navigation type other) when the policy delegate lets it; the page
    // then holds no text, as nothing is fetched.
    void loadURL(const std::string &url);

    const std::string &html() const { return html_; }
    const std::string &url() const { return url_; }
    const std::vector<std::string> &links() const { return page_.links; }
    // The text the page shows.
    const std::string &text() const { return page_.text; }

private:
    friend class WebView;
    explicit WebFrame(WebView *view) : view_(view) {}
    bool navigate(const WebNavigationAction &action);
    // The frame holds the page (its HTML read) at the URL; the view shows it.
    void show(const std::string &html, const std::string &url);

    WebView *view_;
    std::string html_;
    std::string url_ = "about:blank";
    WebPage page_;
};

// The page's text is a wrapping label, as tall as the text, in a scroll view over the view's
// bounds; the label names it on the accessibility bus.
class WebView : public NSView {
public:
    static const NSClassInfo &Class();
    const NSClassInfo &classInfo() const override { return Class(); }
    WebView();
    // The scroll view follows the bounds, the text their width.
    void resizeSubviewsWithOldSize(NSSize oldSize) override;

    WebFrame *mainFrame() { return &frame_; }
    // Delegates are not retained; nil lets every navigation go on and shows the default menu.
    void setPolicyDelegate(WebPolicyDelegate *delegate) { policyDelegate_ = delegate; }
    void setUIDelegate(WebUIDelegate *delegate) { uiDelegate_ = delegate; }
    // Scripts never run in this view.
    bool isJavaScriptEnabled() const { return false; }

    // The user clicks the page's link of that index (page order): a link-click navigation
    // to its href. FALSE when the page has no such link or the navigation was not used.
    bool clickLinkAtIndex(size_t index);
    // The user right-clicks the link of that index (or the page, for an index past the
    // links): the menu shown, empty for none.
    std::vector<std::string> rightClickAtIndex(size_t index);

protected:
    ~WebView() override;

private:
    friend class WebFrame;
    void showText();

    WebFrame frame_;
    WebPolicyDelegate *policyDelegate_ = nullptr;
    WebUIDelegate *uiDelegate_ = nullptr;
    NSHolder<NSScrollView> scrollView_;
    NSHolder<NSTextField> textField_;
};
