// The page model: which anchors of a page are its links, and how loads, link clicks and
// right clicks go through the delegates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webView.h"

namespace {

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
        {"unknown and bad references stay",
         "<a href=\"x&nbsp;y&#0;z&#xD800;&#1114112;\">",
         {"x&nbsp;y&#0;z&#xD800;&#1114112;"}},
        {"a reference past the end", "<a href=\"a&#x41\">", {"a&#x41"}},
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
    for (const auto &c : cases) {
        EXPECT_EQ(WebPageLinks(c.html), c.links) << c.name;
    }
}

// Decides as told and records what it was asked.
class Policy : public WebPolicyDelegate {
public:
    void decidePolicyForNavigationAction(WebView *, const WebNavigationAction &action, WebFrame *,
                                         WebPolicyDecisionListener *listener) override
    {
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

TEST(WebViewTest, LoadsAndLinkClicksGoOnOnlyWhenThePolicyUsesThem)
{
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    EXPECT_FALSE(view->isJavaScriptEnabled());
    Policy policy;
    view->setPolicyDelegate(&policy);
    const std::string notes = "<p>New: <a href=\"https://server.example/n\">notes</a></p>";
    for (int answer : {0, -1}) {
        policy.answer = answer;
        view->mainFrame()->loadHTMLString(notes, "");
        EXPECT_EQ(view->mainFrame()->html(), "") << answer;
        EXPECT_EQ(view->mainFrame()->url(), "about:blank");
    }
    policy.answer = 1;
    view->mainFrame()->loadHTMLString(notes, "");
    EXPECT_EQ(view->mainFrame()->html(), notes);
    ASSERT_EQ(policy.asked.size(), 3u);
    EXPECT_EQ(policy.asked.back().navigationType, WebNavigationTypeOther);
    EXPECT_EQ(policy.asked.back().url, "");

    policy.answer = 0;
    EXPECT_FALSE(view->clickLinkAtIndex(0));
    EXPECT_FALSE(view->clickLinkAtIndex(1));  // no such link: nobody is asked
    ASSERT_EQ(policy.asked.size(), 4u);
    EXPECT_EQ(policy.asked.back().navigationType, WebNavigationTypeLinkClicked);
    EXPECT_EQ(policy.asked.back().url, "https://server.example/n");
    EXPECT_EQ(view->mainFrame()->html(), notes);

    policy.answer = 1;
    EXPECT_TRUE(view->clickLinkAtIndex(0));
    EXPECT_EQ(view->mainFrame()->url(), "https://server.example/n");
    EXPECT_TRUE(view->mainFrame()->links().empty());

    view->setPolicyDelegate(nullptr);
    view->mainFrame()->loadURL("https://server.example/other");
    EXPECT_EQ(view->mainFrame()->url(), "https://server.example/other");
    view->release();
}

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

TEST(WebViewTest, ARightClickShowsTheMenuTheUIDelegateGives)
{
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    view->mainFrame()->loadHTMLString("<a href=\"https://server.example/\">x</a>", "");
    EXPECT_FALSE(view->rightClickAtIndex(0).empty());
    NoMenu delegate;
    view->setUIDelegate(&delegate);
    EXPECT_TRUE(view->rightClickAtIndex(0).empty());
    EXPECT_TRUE(view->rightClickAtIndex(5).empty());
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"https://server.example/", ""}));
    view->release();
}

}  // namespace
