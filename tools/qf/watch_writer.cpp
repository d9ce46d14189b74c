// The formats of a watch. CSV writes its heading once, before the first
// row of the whole watch.
#include "watch_writer.h"

#include "result_output.h"
#include "text_table.h"

namespace qf {

WatchWriter::WatchWriter(CommandLine const& cl, std::ostream& out, LiveQuery const& query)
    : m_cl(cl), m_out(out), m_query(query),
      m_colour(!cl.json && useColour(cl, stdoutIsTerminal())) {}

void WatchWriter::write(std::vector<LiveQuery::Update> const& updates) {
    for (auto const& u : updates) {
        // A computed result may not change where the processor's rows did.
        if (u.kind == DeliveryKind::Update && u.rows.empty())
            continue;
        writeOne(u.kind == DeliveryKind::Update ? "update" : "answer", u.rows);
    }
    m_out.flush();
}

void WatchWriter::writeOne(char const* event, std::vector<ResultRow> const& rows) {
    bool const grouped = m_query.model().grouped();
    TextRow heading{"reason"};
    auto const& columns = m_query.model().columns();
    heading.insert(heading.end(), columns.begin(), columns.end());
    switch (m_cl.format) {
    case OutputFormat::Json: {
        nlohmann::ordered_json o;
        o["event"] = event;
        o["rows"] = rowsJson(rows, grouped);
        m_out << o.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
        return;
    }
    case OutputFormat::Csv: {
        // One table for the whole watch: the event is a column.
        std::vector<TextRow> cells = cellsOf(rows, true, OutputFormat::Csv);
        for (auto& c : cells)
            c.insert(c.begin(), event);
        heading.insert(heading.begin(), "event");
        std::string text = renderRows(OutputFormat::Csv, heading, cells, false);
        m_out << (m_headingWritten ? text.substr(text.find('\n') + 1) : text);
        m_headingWritten = true;
        return;
    }
    case OutputFormat::Markdown:
        m_out << "**" << event << "** " << rowCount(rows.size()) << "\n\n"
              << renderRows(OutputFormat::Markdown, heading, cellsOf(rows, true), false) << "\n";
        return;
    case OutputFormat::Table:
        m_out << colourOn(m_colour, "1") << event << colourOff(m_colour) << " "
              << rowCount(rows.size()) << "\n"
              << renderTable(heading, cellsOf(rows, true), m_colour);
        return;
    }
}

} // namespace qf
