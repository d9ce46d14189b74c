// The network-free rules of qf serve.
#include "serve_rules.h"

#include <cctype>
#include <charconv>

namespace qf::serve {

namespace {

// String checks and rewrites behind the HTTP server, kept apart from any socket. Incoming text is
// judged piece by piece: the target is cut into a path and decoded parameters, and the Host,
// Origin and Authorization values each go to a function that answers yes or no. For the replies,
// other functions frame an event, pull message and position out of an error trace, and swap a
// statement's ORDER BY. Nothing here keeps state between calls, so they may come in any order.
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool equalNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Splits "name:port", "[v6]:port", "name" and "[v6]"; false when malformed.
bool splitHost(std::string_view host, std::string_view& name, std::optional<unsigned>& port) {
    std::string_view rest;
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        if (close == std::string_view::npos)
            return false;
        // The brackets are dropped: "[::1]:8080" gives the name "::1" and leaves ":8080" as the
        // rest. A served IPv6 address therefore has to be held without brackets to match.
        name = host.substr(1, close - 1);
        rest = host.substr(close + 1);
    } else {
        // Cutting at the first colon makes a bare IPv6 address fail: "fe80::1" leaves "::1" as the
        // rest, which is no port.
        auto colon = host.find(':');
        name = host.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
    }
    if (rest.empty())
        return !name.empty();
    if (rest.front() != ':' || rest.size() < 2)
        return false;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), value);
    // The whole rest must be digits: "80x" stops early and is refused, as is a number too large
    // for unsigned.
    if (ec != std::errc() || end != rest.data() + rest.size())
        return false;
    port = value;
    return !name.empty();
}

// Reads the number right after the last occurrence of label. from_chars skips no blanks, so the
// label must include the one before the digits. A minus sign is accepted, which lets queryError
// see a -1.
std::optional<long> numberAfter(std::string_view text, std::string_view label) {
    auto at = text.rfind(label);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto start = at + label.size();
    long value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + start)
        return std::nullopt;
    return value;
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // Both digits must lie inside the text: for "%4" i + 2 equals the size 2, so it is refused
        // before text[2] is read.
        if (i + 2 >= text.size())
            return std::nullopt;
        int const hi = hexDigit(text[i + 1]);
        int const lo = hexDigit(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

bool splitTarget(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params) {
    auto const mark = target.find('?');
    path = std::string(target.substr(0, mark));
    if (mark == std::string_view::npos)
        return true;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        auto const amp = query.find('&');
        std::string_view const pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        // Cut at '&' and '=' before decoding, so that %26 and %3D stay part of a name or value.
        // Only the first '=' separates: "a=b=c" gives the value "b=c".
        auto const eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq), true);
        auto value = percentDecode(
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
        if (!name || !value)
            return false;
        // emplace leaves an existing entry alone; assigning through operator[] would keep the last
        // value instead.
        params.emplace(std::move(*name), std::move(*value));
    }
    return true;
}

bool hostAllowed(std::string_view host, ServedAddress const& served) {
    std::string_view name;
    std::optional<unsigned> port;
    if (!splitHost(host, name, port))
        return false;
    // A missing port counts as 80, so "localhost" alone fails for a server on 8080.
    if (port.value_or(80) != served.port)
        return false;
    return equalNoCase(name, served.bound) || equalNoCase(name, served.local) ||
           (served.loopback && equalNoCase(name, "localhost"));
}

bool originAllowed(std::string_view origin, std::string_view host) {
    if (origin.empty())
        return true;
    constexpr std::string_view scheme = "http://";
    return origin.size() > scheme.size() && equalNoCase(origin.substr(0, scheme.size()), scheme) &&
           equalNoCase(origin.substr(scheme.size()), host);
}

bool tokenAllowed(std::string_view authorization, std::string_view token) {
    constexpr std::string_view bearer = "Bearer ";
    if (authorization.size() < bearer.size() || !equalNoCase(authorization.substr(0, 7), bearer))
        return false;
    std::string_view const given = authorization.substr(bearer.size());
    // Every byte is looked at whatever differs, so timing tells nothing.
    unsigned char diff = given.size() == token.size() ? 0 : 1;
    // The index wraps around the token, so a longer input stays within it: 5 bytes against a token
    // of 3 read positions 0, 1, 2, 0, 1. The differing length has already set diff by then.
    for (std::size_t i = 0; i < given.size(); ++i)
        diff |=
            static_cast<unsigned char>(given[i] ^ token[i % (token.empty() ? 1 : token.size())]);
    return diff == 0 && !token.empty();
}

std::string eventFrame(std::uint64_t id, std::string_view data) {
    std::string frame;
    frame.reserve(data.size() + 32);
    if (id != 0)
        frame.append("id: ").append(std::to_string(id)).append("\n");
    frame.append("data: ").append(data).append("\n\n");
    return frame;
}

QueryError queryError(std::vector<std::string> const& trace, std::string const& fallback) {
    constexpr std::string_view errorLabel = "\r\n Error: ";
    constexpr std::string_view lineLabel = "\r\n  Line: ";
    for (auto const& text : trace) {
        auto const lineAt = text.rfind(lineLabel);
        // The query text comes first and may hold anything: search backwards.
        auto const errorAt = text.rfind(errorLabel, lineAt);
        if (errorAt == std::string::npos)
            continue;
        QueryError error;
        auto const start = errorAt + errorLabel.size();
        error.message = trimmed(std::string_view(text).substr(
            start, lineAt == std::string::npos ? std::string::npos : lineAt - start));
        if (lineAt != std::string::npos) {
            error.line = numberAfter(text, "Line: ");
            error.column = numberAfter(text, "Col: ");
        }
        // A position the parser did not know is written as -1.
        if (error.line && *error.line < 0)
            error.line.reset();
        if (error.column && *error.column < 0)
            error.column.reset();
        return error;
    }
    return QueryError{fallback, std::nullopt, std::nullopt};
}

// Doubling an inner quote keeps it from ending the identifier: a"b becomes "a""b".
std::string quotedIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

std::optional<std::string> withOrderBy(std::string const& rendered,
                                       std::vector<std::string> const& orderBy,
                                       std::string_view column, bool descending) {
    std::string base = rendered;
    if (!orderBy.empty()) {
        std::string suffix = " ORDER BY ";
        for (std::size_t i = 0; i < orderBy.size(); ++i)
            suffix += (i == 0 ? "" : ", ") + orderBy[i];
        // The old clause is cut only when the text ends in exactly the rebuilt suffix, " ORDER BY
        // a, b" for the items a and b. A mere search for ORDER BY could hit a string literal.
        if (base.size() < suffix.size() ||
            base.compare(base.size() - suffix.size(), suffix.size(), suffix) != 0)
            return std::nullopt;
        base.resize(base.size() - suffix.size());
    }
    return base + " ORDER BY " + quotedIdentifier(column) + (descending ? " DESC" : " ASC");
}

} // namespace qf::serve
