// A downloaded page (release notes) loaded into the web view: its links are found without
// reading past the text, each is trimmed, its text has no blank line and no line with spaces
// at its ends, and clicking each one is asked of the policy.
#include <stdint.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "fuzzSupport.h"
#include "webView.h"

namespace {

class Refuse : public WebPolicyDelegate {
public:
    void decidePolicyForNavigationAction(WebView *, const WebNavigationAction &action, WebFrame *,
                                         WebPolicyDecisionListener *listener) override
    {
        action.navigationType == WebNavigationTypeLinkClicked ? listener->ignore()
                                                              : listener->use();
        asked++;
    }
    size_t asked = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Prepare();
    const std::string html(reinterpret_cast<const char *>(data), size);
    // Each link comes from a start tag of its own ("<a", or "<x:a" as the parser reads it).
    const size_t tags = std::count(html.begin(), html.end(), '<');
    NSAutoreleasePool pool;
    WebView *view = new WebView;
    Refuse policy;
    view->setPolicyDelegate(&policy);
    view->mainFrame()->loadHTMLString(html, "");
    const std::string &text = view->mainFrame()->text();
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (end == start || text[start] == ' ' || text[end - 1] == ' ') {
            abort();
        }
        start = end + 1;
    }
    const auto &links = view->mainFrame()->links();
    if (links.size() > tags) {
        abort();
    }
    for (size_t i = 0; i < links.size(); i++) {
        const std::string &link = links[i];
        if (!link.empty() && (link.front() == ' ' || link.back() == ' ')) {
            abort();
        }
        if (view->clickLinkAtIndex(i) || view->mainFrame()->html() != html) {
            abort();
        }
    }
    if (policy.asked != links.size() + 1) {
        abort();
    }
    view->release();
    return 0;
}
