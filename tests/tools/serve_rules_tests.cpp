// The network-free rules of qf serve: request targets, the Host, Origin and
// token checks, the position of a query's error and the ORDER BY rewrite.
#include <gtest/gtest.h>

#include "serve_rules.h"

namespace {

using namespace qf::serve;

TEST(ServeRules, TargetsAreSplitAndDecoded) {
    std::string path;
    std::map<std::string, std::string> params;
    // A plus becomes a space while %2B becomes a plus, so escapes must not be decoded ahead of the
    // plus signs: a%2Bb has to give a+b, not "a b". A name without an equals sign is still entered
    // in the map.
    ASSERT_TRUE(
        splitTarget("/api/select?q=SELECT+*%20FROM+t%3B&q=second&sort=a%2Bb&flag", path, params));
    EXPECT_EQ(path, "/api/select");
    EXPECT_EQ(params["q"], "SELECT * FROM t;"); // the first of a repeated name
    EXPECT_EQ(params["sort"], "a+b");
    EXPECT_EQ(params.count("flag"), 1u);
    // The broken escapes are a percent sign with no digit, with one digit, and with characters
    // that are not hexadecimal, the last of them in a parameter's name instead of its value.
    for (char const* broken : {"/?q=%", "/?q=%4", "/?q=%zz", "/?%G1=x"}) {
        params.clear();
        EXPECT_FALSE(splitTarget(broken, path, params)) << broken;
    }
    // With false a plus stays as it is; turning it into a space belongs to query strings, not to
    // paths.
    EXPECT_EQ(percentDecode("a+b", false), "a+b");
}

TEST(ServeRules, HostMustNameTheServedAddress) {
    ServedAddress const loopback{"127.0.0.1", "127.0.0.1", true, 8080};
    ServedAddress const any{"0.0.0.0", "192.168.1.5", false, 8080};
    ServedAddress const v6{"::1", "::1", true, 80};
    struct Case {
        ServedAddress const* served;
        char const* host;
        bool allowed;
    } const cases[] = {
        {&loopback, "127.0.0.1:8080", true},
        {&loopback, "localhost:8080", true},
        {&loopback, "LocalHost:8080", true},
        {&loopback, "127.0.0.1", false}, // port 80 meant
        {&loopback, "127.0.0.1:8081", false},
        {&loopback, "evil.example:8080", false}, // DNS rebinding
        {&loopback, "localhost.evil.example:8080", false},
        {&loopback, "", false},
        {&loopback, "127.0.0.1:", false},
        {&loopback, "127.0.0.1:8080x", false},
        {&any, "192.168.1.5:8080", true},
        {&any, "localhost:8080", false}, // not a loopback connection
        {&v6, "[::1]", true},
        {&v6, "[::1]:80", true},
        {&v6, "[::1", false},
        {&v6, "localhost", true},
    };
    for (auto const& c : cases)
        EXPECT_EQ(hostAllowed(c.host, *c.served), c.allowed) << c.host;
}

TEST(ServeRules, WritesOnlyFromThisServersPages) {
    // A request without an Origin header passes this check. One that has it must match the Host
    // value in scheme, name and port, with letter case ignored in the name.
    EXPECT_TRUE(originAllowed("", "127.0.0.1:8080"));
    EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
    EXPECT_TRUE(originAllowed("http://LOCALHOST:8080", "localhost:8080"));
    for (char const* other :
         {"null", "http://evil.example", "https://127.0.0.1:8080", "http://127.0.0.1:8081",
          "http://127.0.0.1:8080.evil.example", "http://"})
        EXPECT_FALSE(originAllowed(other, "127.0.0.1:8080")) << other;
}

TEST(ServeRules, BearerToken) {
    // The scheme word matches in either case, but the token must match as a whole: one character
    // less (s3cre) or more (s3cret2) is refused.
    EXPECT_TRUE(tokenAllowed("Bearer s3cret", "s3cret"));
    EXPECT_TRUE(tokenAllowed("bearer s3cret", "s3cret"));
    for (char const* wrong :
         {"", "Bearer", "Bearer ", "Bearer s3cre", "Bearer s3cret2", "Basic s3cret", "s3cret"})
        EXPECT_FALSE(tokenAllowed(wrong, "s3cret")) << wrong;
    EXPECT_FALSE(tokenAllowed("Bearer ", "")); // no token set never matches
}

TEST(ServeRules, EventFrames) {
    // The blank line ends an event in the server-sent events format. Id 0 stands for no id, and
    // the frame then has no id line.
    EXPECT_EQ(eventFrame(7, R"({"event":"update"})"), "id: 7\ndata: {\"event\":\"update\"}\n\n");
    EXPECT_EQ(eventFrame(0, "{}"), "data: {}\n\n");
}

TEST(ServeRules, ErrorPositionFromTheTrace) {
    // The message is the text between the Error label and the line break before Line. A column of
    // 13 and a line of 0 are passed on unchanged.
    auto e = queryError({"String: SELECT * FRM t \r\n Error: syntax error, unexpected IDENTIFIER "
                         "\r\n  Line: 0 \r\n   Col: 13",
                         "Failed to parse the Query String"},
                        "fallback");
    EXPECT_EQ(e.message, "syntax error, unexpected IDENTIFIER");
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.column, 13);
    // The query text may itself hold the labels.
    e = queryError({"String: x = '\r\n Error: no \r\n  Line: 9' \r\n Error: bad \r\n  Line: 2 "
                    "\r\n   Col: -1"},
                   "fallback");
    EXPECT_EQ(e.message, "bad");
    EXPECT_EQ(e.line, 2);
    EXPECT_FALSE(e.column); // -1: not known
    e = queryError({"String: SELECT nope \r\n Error: Bad Column/Attribute Name"}, "fallback");
    EXPECT_EQ(e.message, "Bad Column/Attribute Name");
    EXPECT_FALSE(e.line);
    e = queryError({"something else"}, "fallback");
    // Without the expected labels the caller's fallback text becomes the message.
    EXPECT_EQ(e.message, "fallback");
}

TEST(ServeRules, OrderByIsReplaced) {
    // The column name is always written in double quotes, and a quote inside it is doubled, so say
    // "hi" becomes "say ""hi""" and remains one identifier.
    EXPECT_EQ(withOrderBy("SELECT a FROM t", {}, "a", false), "SELECT a FROM t ORDER BY \"a\" ASC");
    // The list holds the sort terms the query already has, and the clause at the end that matches
    // them is replaced. The same words inside the string literal stay untouched.
    EXPECT_EQ(withOrderBy("SELECT a FROM t WHERE b = ' ORDER BY b' ORDER BY b DESC, a",
                          {"b DESC", "a"}, "b", true),
              "SELECT a FROM t WHERE b = ' ORDER BY b' ORDER BY \"b\" DESC");
    EXPECT_EQ(withOrderBy("SELECT * FROM t", {}, "say \"hi\"", false),
              "SELECT * FROM t ORDER BY \"say \"\"hi\"\"\" ASC");
    // The query sorts by a but the list says b. The old clause cannot be matched, so there is no
    // result rather than a query with a wrong or second ORDER BY.
    EXPECT_FALSE(withOrderBy("SELECT a FROM t ORDER BY a", {"b"}, "a", false));
}

} // namespace
