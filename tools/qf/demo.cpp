// qf demo: the main job of the library on a fresh checkout. A data cache is
// fed with the embedded sample alarms by the CSV data source, a few
// subscriptions are opened, and the simulated plant raises, acknowledges and
// clears alarms in small updates; every answer and update is shown as it
// arrives: as a live view on a terminal, as plain lines otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

#include "commands.h"
#include "data_file.h"
#include "demo_plant.h"
#include "host_session.h"
#include "subscription_view.h"
#include "terminal.h"
#include "text_table.h"

namespace qf {
namespace {

struct DemoQuery {
    char const* title;
    char const* text;
};

DemoQuery const kQueries[] = {
    {"Unacknowledged high-priority alarms in the Boiler House, newest first",
     "SELECT id, priority, message, raised FROM alarms WHERE acknowledged = FALSE AND "
     "priority >= 3 AND area = 'Boiler House' ORDER BY raised DESC"},
    {"Open pump alarms, by area",
     "SELECT id, area, message, state FROM alarms WHERE message LIKE 'pump%' AND "
     "state = 'RAISED' ORDER BY area, id"},
    {"Critical alarms anywhere",
     "SELECT id, area, state, acknowledged FROM alarms WHERE priority = 4 ORDER BY id"},
};

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string stamp(double t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "[%6.2fs]", t);
    return buffer;
}

void plainEvents(std::ostream& out, double t, SubscriptionView const& view,
                 std::vector<SubscriptionView::Event> const& events) {
    for (auto const& e : events) {
        out << stamp(t) << " " << view.title() << ": "
            << (e.kind == DeliveryKind::Update ? "update" : "answer") << " +" << e.adds << " ~"
            << e.modifies << " -" << e.removes << " -> " << view.size() << " rows\n";
        if (e.kind == DeliveryKind::Update)
            for (auto const& r : e.rows)
                out << "           " << reasonText(r.reason) << " " << view.describe(r.row) << "\n";
    }
}

// How many table rows each subscription and the change log get in a frame
// of the given height: one more row to each in turn while rows are left.
struct FrameBudget {
    std::vector<std::size_t> tableRows;
    std::size_t logLines = 0;
};

constexpr std::size_t kMostTableRows = 6;
constexpr std::size_t kMostLogLines = 8;
// How often a pause between plant steps looks for a resize.
constexpr std::chrono::milliseconds kResizeLook{50};

FrameBudget frameBudget(std::size_t height, std::vector<std::size_t> const& sizes,
                        std::size_t logSize) {
    // Title and a blank line; per table its title, heading, rule and a line
    // for "... N more" (else blank); the log's heading.
    std::size_t const fixed = 2 + 4 * sizes.size() + 1;
    std::size_t left = height > fixed ? height - fixed : 0;
    FrameBudget budget{std::vector<std::size_t>(sizes.size(), 0), 0};
    for (bool grew = true; grew && left > 0;) {
        grew = false;
        for (std::size_t i = 0; i < sizes.size() && left > 0; ++i)
            if (budget.tableRows[i] < std::min(sizes[i], kMostTableRows)) {
                ++budget.tableRows[i];
                --left;
                grew = true;
            }
        if (left > 0 && budget.logLines < std::min(logSize, kMostLogLines)) {
            ++budget.logLines;
            --left;
            grew = true;
        }
    }
    return budget;
}

void appendLines(std::vector<std::string>& lines, std::string const& text) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
}

// One screen of the live view, drawn from the top without scrolling: no line
// is wider than the terminal and the frame has no more lines than it, the
// title first so that it stays in sight on the smallest window.
void liveFrame(std::ostream& out, TerminalSize size, double t, double total, std::size_t updates,
               std::vector<std::unique_ptr<SubscriptionView>> const& views,
               std::vector<std::string> const& log) {
    std::vector<std::size_t> sizes;
    for (auto const& v : views)
        sizes.push_back(v->size());
    FrameBudget const budget = frameBudget(size.rows, sizes, log.size());
    std::ostringstream title;
    title << colourOn(true, "1") << "qf demo" << colourOff(true) << "  simulated plant, "
          << std::fixed << std::setprecision(1) << t << " of " << total << " s, " << updates
          << " updates delivered";
    std::vector<std::string> lines{title.str(), ""};
    for (std::size_t i = 0; i < views.size(); ++i) {
        auto const& v = *views[i];
        // A narrow window cuts the title, not the row count after it.
        std::string const count = "  (" + std::to_string(v.size()) + " rows)";
        std::string const name = "#" + std::to_string(i + 1) + " " + v.title();
        std::size_t const room = size.columns - std::min(size.columns, displayWidth(count));
        lines.push_back(colourOn(true, "1;36") + fitWidth(name, room) + colourOff(true) + count);
        appendLines(lines, renderTable(v.columns().names, v.rows(budget.tableRows[i]), true));
        std::size_t const hidden = v.size() - std::min(v.size(), budget.tableRows[i]);
        lines.push_back(hidden > 0 ? "... " + std::to_string(hidden) + " more" : "");
    }
    lines.push_back(colourOn(true, "1") + "Latest changes" + colourOff(true));
    for (std::size_t i = log.size() - std::min(log.size(), budget.logLines); i < log.size(); ++i)
        lines.push_back(printable(log[i]));
    // The last line has no line break: one after it would scroll a full screen.
    std::string frame = "\033[H\033[2J";
    for (std::size_t i = 0; i < lines.size() && i < size.rows; ++i)
        frame += (i ? "\n" : "") + fitWidth(lines[i], size.columns);
    out << frame << std::flush;
}

// The subscriptions on screen, the latest changes and the updates counted.
struct DemoScreen {
    std::ostream& out;
    bool live;
    double total;
    std::vector<std::unique_ptr<SubscriptionView>> views;
    std::vector<std::string> log;
    std::size_t updates = 0;
    // On a terminal: a resize redraws at once.
    std::unique_ptr<ResizeWatch> resizes = live ? std::make_unique<ResizeWatch>() : nullptr;

    // The live view at t seconds in the window's size as it is now, less
    // spareRows rows at its foot.
    void draw(double t, std::size_t spareRows = 0) {
        TerminalSize size = terminalSize(1);
        size.rows -= std::min(size.rows - 1, spareRows);
        liveFrame(out, size, t, total, updates, views, log);
    }

    // Waits until the time, redrawing whenever the window is resized.
    void pauseUntil(std::chrono::steady_clock::time_point until,
                    std::chrono::steady_clock::time_point start) {
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(until - now, kResizeLook));
            if (resizes != nullptr && resizes->resized())
                draw(secondsSince(start));
        }
    }

    // Takes what the subscriptions delivered by t seconds and shows it.
    void drain(double t) {
        for (std::size_t i = 0; i < views.size(); ++i) {
            auto const& v = views[i];
            auto events = v->poll();
            for (auto const& e : events) {
                if (e.kind != DeliveryKind::Update)
                    continue;
                ++updates;
                for (auto const& r : e.rows)
                    log.push_back(stamp(t) + " #" + std::to_string(i + 1) + " " +
                                  reasonText(r.reason) + " " + v->describe(r.row));
            }
            if (!live)
                plainEvents(out, t, *v, events);
        }
        if (log.size() > kMostLogLines)
            log.erase(log.begin(), log.end() - kMostLogLines);
        if (live)
            draw(t);
        out.flush();
    }
};

// The table of the embedded sample alarms; false (with the reason on
// standard error) when it does not read.
bool loadSample(DemoPlant const& plant, DataTable& table) {
    DataError dataError;
    std::istringstream sample(plant.sampleCsv());
    if (!loadDataTable(sample, "sample alarms", table, dataError)) {
        std::cerr << "qf: " << dataError.text() << "\n";
        return false;
    }
    return true;
}

// Opens every demo subscription on the cache; 1 when one of them failed (it
// stays on screen, empty), else 0.
int subscribeAll(HostSession& session, HostSession::Cache const& cache, DemoScreen& screen) {
    int status = 0;
    for (std::size_t i = 0; i < std::size(kQueries); ++i) {
        auto view = std::make_unique<SubscriptionView>(kQueries[i].title, kQueries[i].text);
        if (Hmi::Result r =
                view->subscribe(session, cache.component, "qf.demo." + std::to_string(i + 1));
            Hmi::failed(r)) {
            std::cerr << "qf: subscribing \"" << kQueries[i].text << "\" failed with 0x" << std::hex
                      << r << std::dec << "\n";
            for (auto const& e : session.takeErrors())
                std::cerr << "qf: " << e << "\n";
            status = 1;
        }
        if (!screen.live)
            screen.out << "subscription " << (i + 1) << ": " << kQueries[i].text << "\n";
        screen.views.push_back(std::move(view));
    }
    return status;
}

// The plant changes a few alarms every 400 ms, on the data source's thread,
// until the time is up; 1 when a batch does not read, else 0.
int runPlant(DemoPlant& plant, DataTable const& table, HostSession::Cache const& cache,
             DemoScreen& screen, std::chrono::steady_clock::time_point start) {
    auto next = start;
    DataError dataError;
    while (secondsSince(start) < screen.total) {
        next += std::chrono::milliseconds(400);
        std::istringstream batchText(plant.nextBatch());
        std::vector<ChangeBatch> batches;
        if (!loadChanges(batchText, "plant", table, batches, dataError)) {
            std::cerr << "qf: " << dataError.text() << "\n";
            return 1;
        }
        for (auto& b : batches)
            cache.feed->push(std::move(b));
        cache.feed->waitIdle();
        screen.drain(secondsSince(start));
        screen.pauseUntil(next, start);
    }
    return 0;
}

} // namespace

int runDemo(HostSession& session, CommandLine const& cl, std::ostream& out) {
    DemoPlant plant;
    auto table = std::make_shared<DataTable>();
    if (!loadSample(plant, *table))
        return 1;
    HostSession::Cache cache;
    if (!session.openCacheOrReport(table, cache))
        return 1;
    out << "qf demo: " << table->rows.size() << " sample alarms in a DataCache, "
        << std::size(kQueries) << " subscriptions, " << cl.seconds << " s of plant\n";

    DemoScreen screen{out, !cl.plain && stdoutIsTerminal(), cl.seconds, {}, {}};
    int status = subscribeAll(session, cache, screen);
    auto const start = std::chrono::steady_clock::now();
    screen.drain(secondsSince(start));
    status |= runPlant(plant, *table, cache, screen, start);
    // The last frame leaves two rows: the closing line and the prompt after
    // it then need no scroll, and the title stays in sight.
    if (screen.live) {
        screen.draw(secondsSince(start), 2);
        out << "\n";
    }

    for (auto& v : screen.views)
        v->close();
    if (Hmi::failed(cache.feed->waitIdle())) {
        std::cerr << "qf: the DataCache refused a change (" << cache.feed->failureText() << ")\n";
        status = 1;
    }
    session.closeCache(cache);
    out << "qf demo: done after " << std::fixed << std::setprecision(1) << secondsSince(start)
        << " s, " << screen.updates << " updates delivered\n";
    return status;
}

} // namespace qf
