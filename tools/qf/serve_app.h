// The requests of qf serve: the page and its script and style (embedded, so
// no request can reach a file), the JSON API over one table, its event
// streams and, with --writable, changes to the table. Every request's Host
// is checked first; a write also needs a same-site Origin and, when the
// server has one, the token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data_file.h"
#include "serve_http.h"
#include "serve_model.h"

namespace qf {

class DataFeed;

struct ServeSettings {
    std::string bind = "127.0.0.1";
    unsigned port = 8080;
    bool writable = false;
    std::string token;        // empty: writes need none
    std::string defaultQuery; // what a request without a query runs
};

inline constexpr std::size_t kMaxQueryBytes = 64 * 1024;
inline constexpr std::size_t kMaxChangesBytes = 16 * 1024 * 1024;

class ServeApp final : public serve::Handler {
public:
    ServeApp(ServeSource& model, DataFeed& feed, DataTable const& table, ServeSettings settings)
        : m_model(model), m_feed(feed), m_table(table), m_settings(std::move(settings)) {}

    bool opensStream(serve::Request const& request) const override;
    std::size_t bodyLimit(serve::Request const& request) const override;
    serve::Reply handle(serve::Request const& request, std::function<void()> notify) override;

private:
    serve::Reply route(serve::Request const& request, std::function<void()> notify);
    serve::Reply query(serve::Request const& request, bool subscribe, std::function<void()> notify);
    serve::Response changes(serve::Request const& request);
    serve::Response columns() const;
    // The query of a request (its q parameter or, posted, its body) with
    // the ORDER BY of a sort parameter; a response when it is refused.
    std::optional<serve::Response> queryText(serve::Request const& request, std::string& text);

    ServeSource& m_model;
    DataFeed& m_feed;
    DataTable const& m_table;
    ServeSettings m_settings;
};

} // namespace qf
