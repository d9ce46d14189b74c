// Writing a watch: every delivery as it is applied to the result model, in
// the chosen format (a table per delivery, one CSV table for the whole
// watch with the event as a column, Markdown, or one JSON object each).
#pragma once

#include <ostream>
#include <vector>

#include "cli.h"
#include "live_query.h"

namespace qf {

class WatchWriter {
public:
    WatchWriter(CommandLine const& cl, std::ostream& out, LiveQuery const& query);

    // Writes each delivery; an update that changed nothing shown is left out.
    void write(std::vector<LiveQuery::Update> const& updates);

private:
    void writeOne(char const* event, std::vector<ResultRow> const& rows);

    CommandLine const& m_cl;
    std::ostream& m_out;
    LiveQuery const& m_query;
    bool m_colour;
    bool m_headingWritten = false;
};

} // namespace qf
