#include "webView.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the text at pos begins with the word (any case).
bool StartsWithAt(const std::string &text, size_t pos, const char *word)
{
    const size_t n = strlen(word);
    return text.size() - pos >= n && strncasecmp(text.c_str() + pos, word, n) == 0;
}

// Whether the text at pos is the start tag of the element, the name ending there.
bool TagAt(const std::string &text, size_t pos, const char *name)
{
    const size_t end = pos + 1 + strlen(name);
    return text[pos] == '<' && StartsWithAt(text, pos + 1, name) &&
           (end >= text.size() || IsSpace(text[end]) || text[end] == '>' || text[end] == '/');
}

// The position after the first occurrence of the word (any case) from pos, or the end.
size_t PastWord(const std::string &text, size_t pos, const char *word)
{
    for (; pos < text.size(); pos++) {
        if (StartsWithAt(text, pos, word)) {
            return pos + strlen(word);
        }
    }
    return text.size();
}

void AppendUTF8(unsigned long cp, std::string *out)
{
    if (cp < 0x80) {
        *out += (char)cp;
    } else if (cp < 0x800) {
        *out += (char)(0xC0 | (cp >> 6));
        *out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out += (char)(0xE0 | (cp >> 12));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    } else {
        *out += (char)(0xF0 | (cp >> 18));
        *out += (char)(0x80 | ((cp >> 12) & 0x3F));
        *out += (char)(0x80 | ((cp >> 6) & 0x3F));
        *out += (char)(0x80 | (cp & 0x3F));
    }
}

// Character references decoded; one that is unknown or names no character stays as written.
std::string DecodeReferences(const std::string &text)
{
    static const struct {
        const char *name;
        char c;
    } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        bool decoded = false;
        for (const auto &named : kNamed) {
            if (text.compare(i + 1, strlen(named.name), named.name) == 0) {
                out += named.c;
                i += strlen(named.name);
                decoded = true;
                break;
            }
        }
        if (!decoded && i + 2 < text.size() && text[i + 1] == '#') {
            const bool hex = text[i + 2] == 'x' || text[i + 2] == 'X';
            size_t digits = i + (hex ? 3 : 2);
            size_t end = digits;
            while (end < text.size() && end - digits < 8 &&
                   (hex ? isxdigit((unsigned char)text[end]) : isdigit((unsigned char)text[end]))) {
                end++;
            }
            if (end > digits && end < text.size() && text[end] == ';') {
                const unsigned long cp =
                    strtoul(text.substr(digits, end - digits).c_str(), nullptr, hex ? 16 : 10);
                if (cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
                    AppendUTF8(cp, &out);
                    i = end;
                    decoded = true;
                }
            }
        }
        if (!decoded) {
            out += '&';
        }
    }
    return out;
}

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

// Reads the attributes of the tag whose name ends at pos; the href's value, when there is
// one, goes to href. Returns the position after the tag.
size_t ReadAnchor(const std::string &html, size_t pos, bool *hasHref, std::string *href)
{
    *hasHref = false;
    while (pos < html.size() && html[pos] != '>') {
        if (IsSpace(html[pos]) || html[pos] == '/') {
            pos++;
            continue;
        }
        const size_t nameBegin = pos;
        while (pos < html.size() && !IsSpace(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
               html[pos] != '/') {
            pos++;
        }
        const std::string name = html.substr(nameBegin, pos - nameBegin);
        while (pos < html.size() && IsSpace(html[pos])) {
            pos++;
        }
        std::string value;
        if (pos < html.size() && html[pos] == '=') {
            pos++;
            while (pos < html.size() && IsSpace(html[pos])) {
                pos++;
            }
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos++];
                const size_t close = html.find(quote, pos);
                const size_t end = close == std::string::npos ? html.size() : close;
                value = html.substr(pos, end - pos);
                pos = close == std::string::npos ? end : end + 1;
            } else {
                const size_t valueBegin = pos;
                while (pos < html.size() && !IsSpace(html[pos]) && html[pos] != '>') {
                    pos++;
                }
                value = html.substr(valueBegin, pos - valueBegin);
            }
        }
        // The first href counts, as in a browser.
        if (!*hasHref && strcasecmp(name.c_str(), "href") == 0) {
            *hasHref = true;
            *href = TrimSpace(DecodeReferences(value));
        }
    }
    return pos < html.size() ? pos + 1 : pos;
}

}  // namespace

std::vector<std::string> WebPageLinks(const std::string &html)
{
    std::vector<std::string> links;
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            pos++;
        } else if (StartsWithAt(html, pos, "<!--")) {
            pos = PastWord(html, pos + 4, "-->");
        } else if (TagAt(html, pos, "script")) {
            pos = PastWord(html, PastWord(html, pos + 7, "</script"), ">");
        } else if (TagAt(html, pos, "style")) {
            pos = PastWord(html, PastWord(html, pos + 6, "</style"), ">");
        } else if (TagAt(html, pos, "a")) {
            bool hasHref = false;
            std::string href;
            pos = ReadAnchor(html, pos + 2, &hasHref, &href);
            if (hasHref) {
                links.push_back(href);
            }
        } else {
            pos++;
        }
    }
    return links;
}

bool WebFrame::navigate(const WebNavigationAction &action)
{
    if (view_->policyDelegate_ == nullptr) {
        return true;
    }
    WebPolicyDecisionListener listener;
    view_->policyDelegate_->decidePolicyForNavigationAction(view_, action, this, &listener);
    return listener.decided() && listener.used();
}

void WebFrame::loadHTMLString(const std::string &html, const std::string &baseURL)
{
    if (!navigate({WebNavigationTypeOther, baseURL})) {
        return;
    }
    html_ = html;
    url_ = baseURL.empty() ? "about:blank" : baseURL;
    links_ = WebPageLinks(html);
}

void WebFrame::loadURL(const std::string &url)
{
    if (!navigate({WebNavigationTypeOther, url})) {
        return;
    }
    html_.clear();
    url_ = url;
    links_.clear();
}

const NSClassInfo &WebView::Class()
{
    static const NSClassInfo info("WebView", &NSObject::Class());
    return info;
}

WebView::WebView() : frame_(this) {}

bool WebView::clickLinkAtIndex(size_t index)
{
    if (index >= frame_.links_.size()) {
        return false;
    }
    const std::string url = frame_.links_[index];
    if (!frame_.navigate({WebNavigationTypeLinkClicked, url})) {
        return false;
    }
    frame_.html_.clear();
    frame_.url_ = url;
    frame_.links_.clear();
    return true;
}

std::vector<std::string> WebView::rightClickAtIndex(size_t index)
{
    const bool onLink = index < frame_.links_.size();
    const std::vector<std::string> defaults =
        onLink ? std::vector<std::string>{"Open Link", "Open Link in New Window", "Copy Link"}
               : std::vector<std::string>{"Reload"};
    if (uiDelegate_ == nullptr) {
        return defaults;
    }
    return uiDelegate_->contextMenuItemsForElement(this, onLink ? frame_.links_[index] : "",
                                                   defaults);
}
