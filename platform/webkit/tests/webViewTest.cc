// The web view: what a page shows and which anchors are its links, how loads, link clicks and
// right clicks go through the delegates, and the text on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appKitControls.h"
#include "webView.h"

namespace {

// Runs each row's HTML through WebPageRead and compares the links in page order. In "references
// and spaces", &amp; becomes "&", &#50; and &#x33; become "2" and "3", and the outer spaces go,
// which leaves "?a=1&b=23". An href that is empty or has no value still counts as a link, so it
// keeps its place in the index that clickLinkAtIndex takes.
TEST(WebViewTest, APagesLinksAreItsAnchorsHrefsOutsideScriptsStylesAndComments)
{
    using Links = std::vector<std::string>;
    const struct {
        const char *name;
        std::string html;
        Links links;
    } cases[] = {
        {"quotes and case",
         "<p><A HREF=\"https://server.example/a\">a</A> <a class=x href='http://server.example/b'>"
         "<a href=ftp://server.example/c>",
         {"https://server.example/a", "http://server.example/b", "ftp://server.example/c"}},
        {"references and spaces",
         "<a href=\"  https://server.example/?a=1&amp;b=&#50;&#x33; \">",
         {"https://server.example/?a=1&b=23"}},
        {"an HTML name and a reference without its semicolon",
         "<a href=\"x&nbsp;y&#x41\">",
         {"x\u00a0yA"}},
        {"the first href counts", "<a href=one href=two>", {"one"}},
        {"an anchor without href and abbr", "<a name=top><abbr href=no><area href=no>", {}},
        {"script, style and comment hold none",
         "<script>document.write('<a href=\"javascript:x\">')</script><style>a{}</style>"
         "<!-- <a href=\"file:///etc/passwd\"> --><a href=\"javascript:alert(1)\">",
         {"javascript:alert(1)"}},
        {"a script never closed swallows the rest", "<SCRIPT src=x><a href=late>", {}},
        {"unterminated tag and quote",
         "<a href=\"https://server.example/",
         {"https://server.example/"}},
        {"empty href", "<a href=\"\"><a href>", {"", ""}},
        {"nothing", "", {}},
    };
    // EXPECT, not ASSERT, lets the remaining rows run after a mismatch, and the row's name tells
    // which one failed.
    for (const auto &c : cases) {
        EXPECT_EQ(WebPageRead(c.html).links, c.links) << c.name;
    }
}

// Compares the text alone. In the table row, each cell adds a space after itself: "a" and "b"
// become "a b", and the space after "b" is dropped when the row ends its line. Paragraphs that are
// empty or hold only a space leave no blank line.
TEST(WebViewTest, APageShowsItsParagraphsAsLinesWithoutHeadScriptsOrMarkup)
{
    const struct {
        const char *name;
        std::string html;
        std::string text;
    } cases[] = {
        {"release notes",
         "<html><head><title>Notes</title><style>p{}</style></head><body>"
         "<h1>Ombrix Halvar 3.1</h1>\n<p>Faster   snapshots,\n  fewer <b>stalls</b>.</p>"
         "<ul><li>one<li>two</ul><p>See <a href=\"https://server.example/\">the notes</a>."
         "<br>Thanks.</p></body></html>",
         "Ombrix Halvar 3.1\nFaster snapshots, fewer stalls.\none\ntwo\nSee the notes.\n"
         "Thanks."},
        {"a fragment", "plain &amp; <i>simple</i>", "plain & simple"},
        {"scripts, comments and empty paragraphs",
         "<p></p><script>var a = '<p>no</p>';</script><!-- hidden --><p> </p><div>x</div>", "x"},
        {"a table's rows", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
         "a b\nc"},
        {"nothing", "", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WebPageRead(c.html).text, c.text) << c.name;
    }
}

// The text is on the screen: a label of the page's text, named by it on the accessibility
// bus, as wide as the view and from its top.
TEST(WebViewTest, TheViewShowsThePageTextInAScrollViewThatFollowsItsBounds)
{
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    view->setFrame(NSMakeRect(0, 0, 300, 200));
    // No policy delegate is set, so the load goes on without asking anyone.
    view->mainFrame()->loadHTMLString("<p>First</p><p>Second</p>", "");
    ASSERT_EQ(view->subviews().size(), 1u);
    auto *scroll = dynamic_cast<NSScrollView *>(view->subviews()[0]);
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->frame(), NSMakeRect(0, 0, 300, 200));
    auto *text = dynamic_cast<NSTextField *>(scroll->documentView());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->stringValue(), "First\nSecond");
    EXPECT_FALSE(text->isEditable());
    // Both paragraphs are short enough for one line each at a width of 300, so the label is two
    // line heights tall.
    const CGFloat lines = 2 * text->font()->lineHeight();
    // The y axis points up, so text shorter than the view starts at 200 minus its height to touch
    // the top edge.
    EXPECT_EQ(text->frame(), NSMakeRect(0, 200 - lines, 300, lines));
    // The new size reaches showText through resizeSubviewsWithOldSize, with no new load.
    view->setFrameSize(NSMakeSize(120, 400));
    EXPECT_EQ(scroll->frame(), NSMakeRect(0, 0, 120, 400));
    EXPECT_EQ(text->frame().size.width, 120);
    // Origin plus height is the label's top edge; checking that sum keeps the test independent of
    // how many lines the text takes at the new width.
    EXPECT_EQ(text->frame().origin.y + text->frame().size.height, 400);
    // A page that was navigated away from shows nothing.
    view->mainFrame()->loadURL("https://server.example/other");
    EXPECT_EQ(text->stringValue(), "");
    view->release();
}

// Decides as told and records what it was asked.
class Policy : public WebPolicyDelegate {
public:
    void decidePolicyForNavigationAction(WebView *, const WebNavigationAction &action, WebFrame *,
                                         WebPolicyDecisionListener *listener) override
    {
        // Stores a copy, as the action is a temporary of the call that asks and is gone once that
        // call ends.
        asked.push_back(action);
        if (answer == 1) {
            listener->use();
            listener->ignore();  // too late: the first answer counts
        } else if (answer == 0) {
            listener->ignore();
        }
    }
    int answer = 1;  // 1 use, 0 ignore, -1 nothing
    std::vector<WebNavigationAction> asked;
};

// One policy object stays set through most of the test, so the size of its asked list shows at
// each stage whether a step reached the delegate.
TEST(WebViewTest, LoadsAndLinkClicksGoOnOnlyWhenThePolicyUsesThem)
{
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    EXPECT_FALSE(view->isJavaScriptEnabled());
    Policy policy;
    // The view keeps a plain pointer to this local object, so the policy has to outlive every
    // navigation made while it is set.
    view->setPolicyDelegate(&policy);
    const std::string notes = "<p>New: <a href=\"https://server.example/n\">notes</a></p>";
    // A refusal and no answer at all must have the same effect: the frame keeps the empty page and
    // the "about:blank" it started with.
    for (int answer : {0, -1}) {
        policy.answer = answer;
        view->mainFrame()->loadHTMLString(notes, "");
        EXPECT_EQ(view->mainFrame()->html(), "") << answer;
        EXPECT_EQ(view->mainFrame()->url(), "about:blank");
    }
    policy.answer = 1;
    view->mainFrame()->loadHTMLString(notes, "");
    EXPECT_EQ(view->mainFrame()->html(), notes);
    // Three loads so far, with the answers 0, -1 and 1, and each asked once.
    ASSERT_EQ(policy.asked.size(), 3u);
    EXPECT_EQ(policy.asked.back().navigationType, WebNavigationTypeOther);
    // The delegate sees the base URL as it was passed, here empty; "about:blank" takes its place
    // only once the load is let through.
    EXPECT_EQ(policy.asked.back().url, "");

    policy.answer = 0;
    EXPECT_FALSE(view->clickLinkAtIndex(0));
    EXPECT_FALSE(view->clickLinkAtIndex(1));  // no such link: nobody is asked
    // Two clicks add just one question to the three before, because the index past the links
    // returns before the policy is reached.
    ASSERT_EQ(policy.asked.size(), 4u);
    EXPECT_EQ(policy.asked.back().navigationType, WebNavigationTypeLinkClicked);
    EXPECT_EQ(policy.asked.back().url, "https://server.example/n");
    // A refused click leaves the loaded page in place, so the same link can be clicked again
    // below.
    EXPECT_EQ(view->mainFrame()->html(), notes);

    policy.answer = 1;
    EXPECT_TRUE(view->clickLinkAtIndex(0));
    EXPECT_EQ(view->mainFrame()->url(), "https://server.example/n");
    // Following the link replaces the page with an empty one at the new URL, so the old links are
    // gone as well.
    EXPECT_TRUE(view->mainFrame()->links().empty());

    view->setPolicyDelegate(nullptr);
    view->mainFrame()->loadURL("https://server.example/other");
    EXPECT_EQ(view->mainFrame()->url(), "https://server.example/other");
    view->release();
}

// Answers each right click with an empty menu and records the link URL it was given.
class NoMenu : public WebUIDelegate {
public:
    std::vector<std::string> contextMenuItemsForElement(
        WebView *, const std::string &linkURL, const std::vector<std::string> &defaults) override
    {
        asked.push_back(linkURL);
        offered = defaults.size();
        return {};
    }
    std::vector<std::string> asked;
    size_t offered = 0;
};

// Clicks first without a delegate, then with one, to show that the delegate's list replaces the
// default items and is not added to them.
TEST(WebViewTest, ARightClickShowsTheMenuTheUIDelegateGives)
{
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    view->mainFrame()->loadHTMLString("<a href=\"https://server.example/\">x</a>", "");
    EXPECT_FALSE(view->rightClickAtIndex(0).empty());
    NoMenu delegate;
    view->setUIDelegate(&delegate);
    EXPECT_TRUE(view->rightClickAtIndex(0).empty());
    // The page has one link, so index 5 counts as a click on the page itself; the delegate is
    // still asked, with an empty URL.
    EXPECT_TRUE(view->rightClickAtIndex(5).empty());
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"https://server.example/", ""}));
    view->release();
}

}  // namespace
