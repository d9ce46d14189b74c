// The rules of `qf serve` that need no network: reading a request target,
// the checks of Host, Origin and the write token, the frame of an event,
// the error position of a query that failed, and the rewriting of a query's
// ORDER BY for a click on a column header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::serve {

// %XX escapes decoded (and '+' as a blank where plusIsSpace); nullopt for a
// broken escape.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace);
// Splits "PATH?QUERY" into the path and the decoded parameters (a repeated
// name keeps its first value); false when a parameter is badly escaped.
bool splitTarget(std::string_view target, std::string& path,
                 std::map<std::string, std::string>& params);

// What the server answers to: its own address, the address the connection
// came in on, and "localhost" when that one is a loopback address.
struct ServedAddress {
    std::string bound;
    std::string local;
    bool loopback = false;
    unsigned port = 0;
};
// The Host header names the address served, with its port (which may only
// be left out for port 80). Anything else is refused, so that a name of
// another site that resolves here (DNS rebinding) reads nothing.
bool hostAllowed(std::string_view host, ServedAddress const& served);
// A write from a page is taken only from a page of this server: no Origin
// (not sent by a browser page) or exactly http://HOST.
bool originAllowed(std::string_view origin, std::string_view host);
// "Bearer TOKEN", compared in constant time.
bool tokenAllowed(std::string_view authorization, std::string_view token);

// One Server-Sent Events frame; no id line when id is 0.
std::string eventFrame(std::uint64_t id, std::string_view data);

// The message and position of a query that did not parse or bind, read from
// the error trace of the attempt ("... Error: MESSAGE \r\n  Line: L \r\n
// Col: C"); fallback is the message when the trace holds none.
struct QueryError {
    std::string message;
    std::optional<long> line;
    std::optional<long> column;
};
QueryError queryError(std::vector<std::string> const& trace, std::string const& fallback);

// A double-quoted identifier of the query language, for any column name.
std::string quotedIdentifier(std::string_view name);
// rendered is a statement as the parser renders it, orderBy its ORDER BY
// items as rendered: the same statement ordered by column alone. nullopt
// when the rendering does not end in those items as expected.
std::optional<std::string> withOrderBy(std::string const& rendered,
                                       std::vector<std::string> const& orderBy,
                                       std::string_view column, bool descending);

} // namespace qf::serve
