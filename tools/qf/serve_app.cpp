// The routes of qf serve.
#include "serve_app.h"

#include <algorithm>
#include <sstream>

#include "host/error_text.h"

#include "csv_data_source.h"
#include "serve_page.h"
#include "serve_rules.h"
#include "value_json.h"

namespace qf {

namespace {

using serve::Reply;
using serve::Request;
using serve::Response;

// A request passes handle's checks of Host and parameters, then route picks an embedded asset, a
// query or a change by its path. Queries run through m_model, once or as a live stream; changes
// are parsed against m_table and pushed to m_feed. Failures found here are answered as JSON with
// the text under error.message. opensStream and bodyLimit repeat paths that route also tests, so a
// renamed path must change in each place.
Response jsonResponse(unsigned status, nlohmann::ordered_json const& object) {
    return Response{status, "application/json", jsonLine(object)};
}

Response errorResponse(unsigned status, std::string const& message) {
    nlohmann::ordered_json o;
    o["error"]["message"] = message;
    return jsonResponse(status, o);
}

Reply reply(Response response) {
    return Reply{std::move(response), nullptr};
}

bool isPost(Request const& r) {
    return r.method == "POST";
}

// The select --json object of a failed query with where it failed.
Response queryFailure(QueryAnswer const& answer) {
    // The answer's object is copied and extended, so the fields it already has stay in the reply.
    // Line and column are added only where the trace yields them.
    auto object = answer.object;
    auto const error = serve::queryError(answer.trace, Hmi::ErrorText::getText(answer.code));
    object["error"]["message"] = error.message;
    if (error.line)
        object["error"]["line"] = *error.line;
    if (error.column)
        object["error"]["column"] = *error.column;
    return jsonResponse(400, object);
}

} // namespace

bool ServeApp::opensStream(Request const& request) const {
    return request.path == "/api/subscribe";
}

// The limit is chosen by path alone: 16777216 bytes for changes and 65536 for everything else. It
// covers bodies, so queryText measures the text again for a query that comes in the q parameter.
std::size_t ServeApp::bodyLimit(Request const& request) const {
    return request.path == "/api/changes" ? kMaxChangesBytes : kMaxQueryBytes;
}

Reply ServeApp::handle(Request const& request, std::function<void()> notify) {
    serve::ServedAddress const served{m_settings.bind, request.localAddress,
                                      request.localIsLoopback, request.localPort};
    // This runs before any route, so a request under a foreign host name gets neither the page nor
    // data. 421 is the status for a request sent to the wrong server.
    if (!serve::hostAllowed(request.host, served))
        return reply(
            errorResponse(421, "this server does not answer to Host '" + request.host + "'"));
    if (!request.paramsValid)
        return reply(errorResponse(400, "the query string holds a broken %-escape"));
    return route(request, std::move(notify));
}

Reply ServeApp::route(Request const& request, std::function<void()> notify) {
    struct Asset {
        char const* path;
        char const* type;
        std::string_view (*body)();
    };
    static Asset const assets[] = {
        {"/", "text/html; charset=utf-8", &servePageHtml},
        {"/app.js", "text/javascript; charset=utf-8", &servePageScript},
        {"/app.css", "text/css; charset=utf-8", &servePageStyle},
    };
    bool const get = request.method == "GET";
    // Paths are compared before methods, so a POST to /app.js is answered 405 and not 404.
    for (auto const& a : assets)
        if (request.path == a.path)
            return reply(get ? Response{200, a.type, std::string(a.body())}
                             : errorResponse(405, "only GET here"));
    if (request.path == "/api/select" || request.path == "/api/subscribe") {
        if (!get && !isPost(request))
            return reply(errorResponse(405, "GET or POST here"));
        return query(request, request.path == "/api/subscribe", std::move(notify));
    }
    if (request.path == "/api/columns")
        return reply(get ? columns() : errorResponse(405, "only GET here"));
    if (request.path == "/api/changes")
        return reply(isPost(request) ? changes(request) : errorResponse(405, "only POST here"));
    return reply(errorResponse(404, "no such page"));
}

std::optional<Response> ServeApp::queryText(Request const& request, std::string& text) {
    auto const q = request.params.find("q");
    // A posted request uses its body even when that is empty; its q parameter is then ignored and
    // the default query steps in below.
    text = isPost(request) ? request.body : q != request.params.end() ? q->second : std::string();
    if (text.size() > kMaxQueryBytes)
        return errorResponse(413, "a query may have at most 65536 bytes");
    // Blank text counts as no query. The default is set before the sort is handled, so a sort
    // applies to it as well.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        text = m_settings.defaultQuery;
    auto const sort = request.params.find("sort");
    if (sort == request.params.end())
        return std::nullopt;
    // The sort name must equal a table column exactly, case included, before it goes into the
    // query text. An alias that exists only in the query is refused.
    bool const known = std::any_of(m_table.columns.begin(), m_table.columns.end(),
                                   [&](Column const& c) { return c.name == sort->second; });
    if (!known)
        return errorResponse(400, "'" + sort->second + "' is not a column of the table");
    auto const dir = request.params.find("dir");
    // Only the exact value "desc" sorts downwards; a missing or different dir sorts upwards.
    bool const descending = dir != request.params.end() && dir->second == "desc";
    std::string rendered;
    std::vector<std::string> orderBy;
    // A query that does not parse is read as it is: its error is answered.
    if (!m_model.render(text, rendered, orderBy))
        return std::nullopt;
    // The new ORDER BY is built from the rendered query and its present order, not from the text
    // as typed. text is replaced only once this succeeds.
    auto sorted = serve::withOrderBy(rendered, orderBy, sort->second, descending);
    if (!sorted)
        return errorResponse(400, "the query's ORDER BY cannot be replaced");
    text = *sorted;
    return std::nullopt;
}

Reply ServeApp::query(Request const& request, bool subscribe, std::function<void()> notify) {
    std::string text;
    if (auto refused = queryText(request, text))
        return reply(*refused);
    if (!subscribe) {
        QueryAnswer const answer = m_model.read(text);
        return reply(Hmi::failed(answer.code) ? queryFailure(answer)
                                              : jsonResponse(200, answer.object));
    }
    // A null stream means the subscription failed, and answer then supplies the error reply. On
    // success the Response stays at its defaults and the stream is handed over beside it.
    QueryAnswer answer;
    auto live = m_model.subscribe(text, std::move(notify), answer);
    if (live == nullptr)
        return reply(queryFailure(answer));
    return Reply{Response{}, std::move(live)};
}

Response ServeApp::columns() const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // A braced list of pairs that each start with a string becomes a JSON object, so each column
    // is an object with name and type, in table order.
    for (auto const& c : m_table.columns)
        list.push_back({{"name", c.name}, {"type", typeName(c.type)}});
    return jsonResponse(200, {{"columns", list}});
}

Response ServeApp::changes(Request const& request) {
    // The three permission checks come before the body is parsed, so a refused write costs no
    // parsing and reveals nothing about its content.
    if (!m_settings.writable)
        return errorResponse(403, "this server is read-only (start it with --writable)");
    if (!serve::originAllowed(request.origin, request.host))
        return errorResponse(403, "writes are taken only from this server's own pages");
    // With an empty token in the settings this check is skipped, and the two above decide alone.
    if (!m_settings.token.empty() && !serve::tokenAllowed(request.authorization, m_settings.token))
        return errorResponse(403, "a write needs the server's token (Authorization: Bearer)");
    std::istringstream in(request.body);
    std::vector<ChangeBatch> batches;
    DataError error;
    nlohmann::ordered_json o;
    // The whole body is parsed before the first batch is pushed, so an error in a late batch
    // leaves the earlier ones unapplied too. The reply keeps the fields of a success, with both
    // counts at 0.
    if (!loadChanges(in, "request body", m_table, batches, error)) {
        o["code"] = codeText(Hmi::RESULT_FAIL);
        o["updates"] = 0;
        o["rows"] = 0;
        o["error"]["message"] = error.text();
        return jsonResponse(400, o);
    }
    std::size_t rows = 0;
    for (auto& batch : batches) {
        // The size is read before the move, which may leave the batch empty. Batches of 2, 1 and 4
        // rows give rows 7 and updates 3, as moved-from batches still count as elements.
        rows += batch.size();
        m_feed.push(std::move(batch));
    }
    // The reply waits for the feed, so that its code can report how applying went and not merely
    // that the batches were queued.
    Hmi::Result const code = m_feed.waitIdle();
    o["code"] = codeText(code);
    o["updates"] = batches.size();
    o["rows"] = rows;
    // A body that cannot be read gets 400 above; a failure after it was accepted is the server's
    // own and gets 500. The counts then tell what was pushed, not what took effect.
    return jsonResponse(Hmi::failed(code) ? 500 : 200, o);
}

} // namespace qf
