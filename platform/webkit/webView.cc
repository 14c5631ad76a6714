/*
 * Turns HTML into plain text and a list of links, and shows that text in a label inside a scroll
 * view. Loads and link clicks pass through WebFrame::navigate, which asks the policy delegate;
 * only then does WebFrame::show replace the HTML, the URL and the parsed page together and have
 * the view lay out its label. WebPageRead parses with libxml2 and walks the tree once, with
 * ReadNode filling a Lines object and the links side by side. A resize repeats the layout from the
 * page already parsed.
 */
#include "webView.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <limits.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#include "appKitAttributedString.h"
#include "appKitControls.h"

namespace {

// A no-break space is two other bytes in UTF-8, so it is kept as text and neither collapsed nor
// trimmed.
bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Text of nothing but white space gives an empty string: the first loop runs to the end and the
// second has nothing left to do.
std::string TrimSpace(const std::string &text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsSpace(text[begin])) {
        begin++;
    }
    while (end > begin && IsSpace(text[end - 1])) {
        end--;
    }
    return text.substr(begin, end - begin);
}

// The comparison is case-sensitive and relies on the HTML parser putting element names in lower
// case. Call it for elements only, since a document node's name may be null.
bool Named(const xmlNode *node, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        if (strcmp(reinterpret_cast<const char *>(node->name), name) == 0) {
            return true;
        }
    }
    return false;
}

// Elements whose content the page does not show.
bool Unshown(const xmlNode *node)
{
    return Named(node, {"head", "script", "style", "template", "noscript"});
}

// Elements that begin and end a line of their own.
bool Block(const xmlNode *node)
{
    return Named(node, {"p",       "div",     "h1",      "h2",         "h3",    "h4",
                        "h5",      "h6",      "li",      "ul",         "ol",    "dl",
                        "dt",      "dd",      "tr",      "table",      "pre",   "blockquote",
                        "address", "hr",      "section", "article",    "aside", "header",
                        "footer",  "nav",     "main",    "figure",     "form",  "fieldset",
                        "center",  "details", "summary", "figcaption", "body",  "caption"});
}

// The shown text, line by line: white space runs become one space, none at a line's ends.
class Lines {
public:
    // A space is only noted here and is written when a visible character follows, so runs collapse
    // and a line's trailing space vanishes. The state lasts between calls: "fewer " and "stalls"
    // from two text nodes join as "fewer stalls".
    void add(const char *text)
    {
        for (const char *c = text; *c != '\0'; c++) {
            if (IsSpace(*c)) {
                space_ = !line_.empty();
            } else {
                if (space_) {
                    line_ += ' ';
                    space_ = false;
                }
                line_ += *c;
            }
        }
    }
    // An empty line adds nothing, so nested blocks that end at the same point, such as a list and
    // its last item, give one line break and no blank lines.
    void endLine()
    {
        if (!line_.empty()) {
            text_ += text_.empty() ? "" : "\n";
            text_ += line_;
        }
        line_.clear();
        space_ = false;
    }
    // Flushes the line still being built, then moves the text out, so call it once, at the end.
    std::string take()
    {
        endLine();
        return std::move(text_);
    }

private:
    std::string text_;
    std::string line_;
    bool space_ = false;
};

// Visits the tree depth first in page order, with one Lines object for the whole walk, so inline
// elements such as b or i continue the current line.
void ReadNode(const xmlNode *node, Lines *lines, WebPage *page)
{
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content != nullptr) {
            lines->add(reinterpret_cast<const char *>(node->content));
        }
        return;
    }
    // Comments, doctypes and processing instructions end here. The document node is let through
    // because the walk starts from it, but it has no tag to test, hence the element flag below.
    if (node->type != XML_ELEMENT_NODE && node->type != XML_DOCUMENT_NODE &&
        node->type != XML_HTML_DOCUMENT_NODE) {
        return;
    }
    const bool element = node->type == XML_ELEMENT_NODE;
    // Returns before the link check and the children, so an anchor inside a noscript or template
    // element is not a link of the page either.
    if (element && Unshown(node)) {
        return;
    }
    const bool block = element && Block(node);
    // A br only ends the line before it; a block does so again after its children, so text
    // following it starts afresh.
    if (block || (element && Named(node, {"br"}))) {
        lines->endLine();
    }
    if (element && Named(node, {"a"})) {
        if (xmlAttr *href = xmlHasProp(node, reinterpret_cast<const xmlChar *>("href"))) {
            xmlChar *value = xmlNodeListGetString(node->doc, href->children, 1);
            // The string is copied before xmlFree releases the parser's buffer. An href without a
            // value may come back as null and is stored as an empty link.
            page->links.push_back(
                TrimSpace(value != nullptr ? reinterpret_cast<char *>(value) : ""));
            xmlFree(value);
        }
    }
    // The parser bounds the depth of the tree it builds.
    for (const xmlNode *child = node->children; child != nullptr; child = child->next) {
        ReadNode(child, lines, page);
    }
    if (block) {
        lines->endLine();
    } else if (element && Named(node, {"td", "th"})) {
        lines->add(" ");  // cells side by side
    }
}

}  // namespace

WebPage WebPageRead(const std::string &html)
{
    WebPage page;
    // The parser takes the length as an int, so a larger input would overflow the cast below; it
    // yields an empty page instead.
    if (html.empty() || html.size() > (size_t)INT_MAX) {
        return page;
    }
    htmlDocPtr doc = htmlReadMemory(
        html.data(), (int)html.size(), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (doc == nullptr) {
        return page;
    }
    Lines lines;
    // libxml2 lays out the first fields of a document like those of a node, type and children
    // among them, and ReadNode reads no others from it.
    ReadNode(reinterpret_cast<const xmlNode *>(doc), &lines, &page);
    page.text = lines.take();
    xmlFreeDoc(doc);
    return page;
}

bool WebFrame::navigate(const WebNavigationAction &action)
{
    if (view_->policyDelegate_ == nullptr) {
        return true;
    }
    WebPolicyDecisionListener listener;
    // The listener lives on this stack frame, so the answer has to come during the call; a
    // delegate must not keep the pointer.
    view_->policyDelegate_->decidePolicyForNavigationAction(view_, action, this, &listener);
    return listener.decided() && listener.used();
}

void WebFrame::loadHTMLString(const std::string &html, const std::string &baseURL)
{
    if (!navigate({WebNavigationTypeOther, baseURL})) {
        return;
    }
    show(html, baseURL.empty() ? "about:blank" : baseURL);
}

void WebFrame::loadURL(const std::string &url)
{
    if (!navigate({WebNavigationTypeOther, url})) {
        return;
    }
    show("", url);
}

void WebFrame::show(const std::string &html, const std::string &url)
{
    html_ = html;
    url_ = url;
    page_ = WebPageRead(html);
    // Comes last, because showText reads the text from the page just stored.
    view_->showText();
}

const NSClassInfo &WebView::Class()
{
    static const NSClassInfo info("WebView", &NSView::Class());
    return info;
}

WebView::WebView() : frame_(this)
{
    scrollView_ = NSAdopt((new NSScrollView)->initWithFrame(bounds()));
    scrollView_->setHasVerticalScroller(true);
    scrollView_->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    textField_ = NSAdopt(static_cast<NSTextField *>((new NSTextField)->initWithFrame(bounds())));
    scrollView_->setDocumentView(textField_.get());
    addSubview(scrollView_.get());
}

WebView::~WebView() {}

void WebView::showText()
{
    textField_->setStringValue(frame_.text());
    // The width inside the scroll view, not the view's own, is what the text wraps to.
    const CGFloat width = scrollView_->contentView()->bounds().size.width;
    const CGFloat height =
        frame_.text().empty()
            ? 0
            : NSTextWrappedSize(frame_.text(), textField_->font(), width, NSLineBreakByWordWrapping)
                  .height;
    // The text from the top of the scroll view when it is shorter.
    const CGFloat shown = scrollView_->contentView()->bounds().size.height;
    // With 200 visible, text 30 tall sits at y 170, against the top; text 500 tall gets y 0 and
    // its full height, and scrolls.
    textField_->setFrame(NSMakeRect(0, std::max<CGFloat>(shown - height, 0), width, height));
}

void WebView::resizeSubviewsWithOldSize(NSSize oldSize)
{
    // The base class resizes the scroll view first; showText before it would wrap the text to the
    // old width.
    NSView::resizeSubviewsWithOldSize(oldSize);
    showText();
}

bool WebView::clickLinkAtIndex(size_t index)
{
    if (index >= frame_.links().size()) {
        return false;
    }
    // A copy, because the delegate is handed the frame and may load another page in it, which
    // replaces the list of links.
    const std::string url = frame_.links()[index];
    if (!frame_.navigate({WebNavigationTypeLinkClicked, url})) {
        return false;
    }
    // Calls show directly, as loadURL would ask the policy a second time.
    frame_.show("", url);
    return true;
}

std::vector<std::string> WebView::rightClickAtIndex(size_t index)
{
    const bool onLink = index < frame_.links().size();
    const std::vector<std::string> defaults =
        onLink ? std::vector<std::string>{"Open Link", "Open Link in New Window", "Copy Link"}
               : std::vector<std::string>{"Reload"};
    if (uiDelegate_ == nullptr) {
        return defaults;
    }
    // The delegate's list is returned as it is, so default items it leaves out do not appear.
    return uiDelegate_->contextMenuItemsForElement(this, onLink ? frame_.links()[index] : "",
                                                   defaults);
}
