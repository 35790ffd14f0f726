#include "VexIMLib/Foundation/URL.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "VexIMLib/internal/Foundation/Text/ASCII.h"
#include "VexIMLib/internal/Foundation/Text/Origin.h"

namespace vexim {

// An absolute URL (RFC 3986), by example:
//   https://user:password@example.com:8443/path/to?query#fragment
//   scheme ':' [ '//' authority ] path [ '?' query ] [ '#' fragment ]
// Without a scheme it is a relative reference.

namespace {

using detail::hexDigit;
using detail::isDigit;
using detail::isLetter;

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isUnreserved(char c) noexcept {
    return isLetter(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

/// A set of characters with a fast lookup: parsing one URL looks up hundreds.
class Characters {
public:
    explicit constexpr Characters(std::string_view members) {
        for (const char c : members) isMember_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool contains(char c) const noexcept {
        return isMember_[static_cast<unsigned char>(c)];
    }
    std::size_t findIn(std::string_view text, std::size_t from = 0) const noexcept {
        for (; from < text.size(); ++from) {
            if (contains(text[from])) return from;
        }
        return std::string_view::npos;
    }

private:
    bool isMember_[256] = {};
};

constexpr Characters kForbidden("\"<>\\^`{|}");
constexpr Characters kEndsAuthority("/?#");
constexpr Characters kEndsPath("?#");
constexpr Characters kEndsQuery("#");
constexpr Characters kBrackets("[]");
constexpr Characters kLegacyMarks("-_.!~*'();/?:@&=+$,");

bool contains(std::string_view set, char c) noexcept {
    return set.find(c) != std::string_view::npos;
}

template <class Predicate>
std::string encode(std::string_view text, Predicate stands) {
    std::string encoded;
    encoded.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        if (stands(c)) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHexDigits[static_cast<unsigned char>(c) >> 4];
            encoded += kHexDigits[c & 15];
        }
    }
    return encoded;
}

bool isEscape(std::string_view text, std::size_t at) noexcept {
    return at + 2 < text.size() && hexDigit(text[at + 1]) >= 0 && hexDigit(text[at + 2]) >= 0;
}

// Whether all characters are allowed in a URL.
bool hasOnlyURLCharacters(std::string_view text) noexcept {
    bool inFragment = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c <= ' ' || c > '~' || kForbidden.contains(c)) return false;
        if (c == '%' && !isEscape(text, at)) return false;
        if (c == '#' && inFragment) return false;
        if (c == '#') inFragment = true;
    }
    return true;
}

// The length of "scheme" in "scheme:…", or 0.
std::size_t schemeLength(std::string_view text) noexcept {
    if (text.empty() || !isLetter(text.front())) return 0;
    std::size_t at = 1;
    while (at < text.size() &&
           (isLetter(text[at]) || isDigit(text[at]) || contains("+-.", text[at])))
        ++at;
    return at < text.size() && text[at] == ':' ? at : 0;
}

// Cuts `text` at the first character of `set` and returns the part before it.
std::string_view takeUntil(std::string_view& text, const Characters& set) noexcept {
    const auto head = text.substr(0, set.findIn(text));
    text.remove_prefix(head.size());
    return head;
}

bool isIPLiteral(std::string_view host) noexcept {
    return !host.empty() &&
           host.find_first_not_of("0123456789abcdefABCDEF:.%vV") == std::string_view::npos &&
           contains(host, ':');
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view path) {
    const bool isAbsolute = path.starts_with('/');
    std::vector<std::string_view> kept;
    bool endsInFolder = false;
    auto rest = isAbsolute ? path.substr(1) : path;
    for (bool isLast = false; !isLast;) {
        const auto slash = rest.find('/');
        isLast = slash == std::string_view::npos;
        const auto segment = rest.substr(0, slash);
        endsInFolder = segment == "." || segment == "..";
        if (segment == ".." && !kept.empty()) kept.pop_back();
        if (!endsInFolder) kept.push_back(segment);
        if (!isLast) rest.remove_prefix(slash + 1);
    }
    std::string result = isAbsolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) result += '/';
        result += kept[i];
    }
    if (endsInFolder && !kept.empty()) result += '/';
    return result;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    if (!hasOnlyURLCharacters(text)) return std::nullopt;
    URL url;
    url.text_ = text;
    auto rest = std::string_view(url.text_);
    if (auto length = schemeLength(rest)) {
        url.scheme_ = detail::lowerCase(rest.substr(0, length));
        rest.remove_prefix(length + 1);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        if (!url.readAuthority(takeUntil(rest, kEndsAuthority))) return std::nullopt;
    }
    url.path_ = takeUntil(rest, kEndsPath);
    if (kBrackets.findIn(url.path_) != std::string_view::npos) return std::nullopt;
    if (rest.starts_with('?')) {
        rest.remove_prefix(1);
        url.query_ = takeUntil(rest, kEndsQuery);
    }
    if (rest.starts_with('#')) url.fragment_ = rest.substr(1);
    return url;
}

bool URL::readAuthority(std::string_view authority) {
    hasAuthority_ = true;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto credentials = authority.substr(0, at);
        if (contains(credentials, '@')) return false;
        const auto colon = credentials.find(':');
        user_ = percentDecode(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            password_ = percentDecode(credentials.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    if (authority.starts_with('[')) {
        const auto end = authority.find(']');
        if (end == std::string_view::npos || !isIPLiteral(authority.substr(1, end - 1)))
            return false;
        host_ = authority.substr(1, end - 1);
        authority.remove_prefix(end + 1);
    } else {
        host_ = authority.substr(0, authority.find(':'));
        if (kBrackets.findIn(host_) != std::string_view::npos) return false;
        authority.remove_prefix(host_.size());
    }
    if (authority.empty()) return true;
    if (authority.front() != ':') return false;
    authority.remove_prefix(1);
    if (authority.empty()) return true;  // "host:" has no port
    std::uint16_t port = 0;
    auto result = std::from_chars(authority.data(), authority.data() + authority.size(), port);
    if (result.ec != std::errc() || result.ptr != authority.data() + authority.size()) return false;
    port_ = port;
    return true;
}

URL URL::fileURLWithPath(std::string_view path) {
    std::error_code ignored;  // there may be no working directory
    const std::string whole = path.empty() || path.starts_with('/')
                                  ? std::string(path)
                                  : std::filesystem::absolute(path, ignored).string();
    auto stands = [](char c) { return isUnreserved(c) || contains("/!$&'()*+,=:@", c); };
    return *parse("file://" + encode(whole, stands));
}

std::uint16_t URL::portOrDefault() const noexcept {
    if (port_) return *port_;
    if (scheme_ == "http" || scheme_ == "ws") return 80;
    if (scheme_ == "https" || scheme_ == "wss") return 443;
    return 0;
}

std::string URL::path() const { return percentDecode(path_); }

std::string URL::lastPathComponent() const {
    auto path = std::string_view(path_);
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (path == "/") return "/";
    return percentDecode(path.substr(path.rfind('/') + 1));
}

std::string URL::pathExtension() const {
    const auto name = lastPathComponent();
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

std::optional<URL> URL::resolve(std::string_view reference) const {
    auto target = parse(reference);
    if (!target) return std::nullopt;
    if (!target->scheme_.empty()) return target;
    const auto schemePart = scheme_.empty() ? std::string() : scheme_ + ":";
    if (target->hasAuthority_) return parse(schemePart + std::string(reference));

    std::string path;
    auto query = target->query_;
    if (target->path_.empty()) {
        path = path_;
        if (!query) query = query_;
    } else if (target->path_.starts_with('/')) {
        path = removeDotSegments(target->path_);
    } else if (hasAuthority_ && path_.empty()) {
        path = removeDotSegments("/" + target->path_);
    } else {
        path = removeDotSegments(path_.substr(0, path_.rfind('/') + 1) + target->path_);
    }
    return parse(schemePart + authorityText() + path + (query ? "?" + *query : "") +
                 (target->fragment_ ? "#" + *target->fragment_ : ""));
}

std::string URL::authorityText() const {
    if (!hasAuthority_) return {};
    const auto begin = text_.find("//");
    return text_.substr(begin, kEndsAuthority.findIn(text_, begin + 2) - begin);
}

bool detail::haveSameOrigin(const URL& a, const URL& b) noexcept {
    return a.scheme() == b.scheme() && equalsIgnoringCase(a.host(), b.host()) &&
           a.portOrDefault() == b.portOrDefault();
}

std::string percentEncode(std::string_view text) { return encode(text, isUnreserved); }

std::string percentEscapeLegacy(std::string_view text) {
    return encode(text,
                  [](char c) { return isLetter(c) || isDigit(c) || kLegacyMarks.contains(c); });
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && isEscape(text, at)) {
            decoded += static_cast<char>(hexDigit(text[at + 1]) * 16 + hexDigit(text[at + 2]));
            at += 2;
        } else {
            decoded += text[at];
        }
    }
    return decoded;
}

}  // namespace vexim
