// qf serve: one table in a DataCache (a data file, or the demo plant's
// alarms), served to browsers until SIGINT or SIGTERM. A changes file is
// applied one update a second once the server listens, and the demo plant
// changes a few alarms every 400 ms, so that an open page shows them arrive.
// On the way out every stream is closed, and with it its subscription,
// before the cache goes.
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands.h"
#include "csv_data_source.h"
#include "demo_plant.h"
#include "host_session.h"
#include "serve_app.h"
#include "serve_http.h"
#include "serve_model.h"
#include "serve_rules.h"

namespace qf {

namespace {

// Feeds the cache with timed updates on a thread of its own until stopped.
class Feeder {
public:
    ~Feeder() { stop(); }

    template <typename Next> void start(std::chrono::milliseconds every, Next next) {
        m_thread = std::thread([this, every, next]() mutable {
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                if (m_wake.wait_for(lock, every, [&] { return m_stop; }))
                    break;
                lock.unlock();
                bool const more = next();
                lock.lock();
                if (!more)
                    break;
            }
        });
    }

    void stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The name the default query reads from: the data file's name where it is
// a plain identifier.
std::string tableName(CommandLine const& cl) {
    if (cl.demoData)
        return "alarms";
    std::string const stem = std::filesystem::path(cl.csvFile).stem().string();
    bool plain = !stem.empty() && !std::isdigit(static_cast<unsigned char>(stem.front()));
    for (char c : stem)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    return plain ? stem : serve::quotedIdentifier(stem.empty() ? "data" : stem);
}

bool loadTable(CommandLine const& cl, DemoPlant& plant, DataTable& table,
               std::vector<ChangeBatch>& batches) {
    DataError error;
    bool ok = true;
    if (cl.demoData) {
        std::istringstream sample(plant.sampleCsv());
        ok = loadDataTable(sample, "sample alarms", table, error);
    } else {
        ok = loadDataTableFile(cl.csvFile, table, error) &&
             (cl.changesFile.empty() || loadChangesFile(cl.changesFile, table, batches, error));
    }
    if (!ok)
        std::cerr << "qf: " << error.text() << "\n";
    return ok;
}

std::string urlOf(std::string const& address, unsigned port) {
    bool const v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

} // namespace

int runServe(HostSession& session, CommandLine const& cl, std::ostream& out) {
    DemoPlant plant;
    auto table = std::make_shared<DataTable>();
    std::vector<ChangeBatch> batches;
    if (!loadTable(cl, plant, *table, batches))
        return 1;
    if (!isLoopbackAddress(cl.bind))
        std::cerr << "qf serve: warning: listening on " << cl.bind
                  << ", not a loopback address: other machines can read the table"
                  << (cl.writable ? " and, with the token, change it" : "") << "\n";
    HostSession::Cache cache;
    if (!session.openCacheOrReport(table, cache))
        return 1;
    std::string error;
    int status = 0;
    {
        ServeSource model(session, cache.component.get(), cl.language);
        ServeSettings settings{cl.bind, cl.port, cl.writable, cl.token,
                               "SELECT * FROM " + tableName(cl)};
        ServeApp app(model, *cache.feed, *table, settings);
        serve::HttpServer server(app, serve::Limits{});
        if (!server.listen(cl.bind, cl.port, error)) {
            std::cerr << "qf serve: " << error << "\n";
            status = 1;
        } else {
            out << "qf serve: listening on " << urlOf(cl.bind, server.port()) << std::endl;
            Feeder feeder;
            std::size_t next = 0;
            auto& feed = *cache.feed;
            if (cl.demoData)
                feeder.start(std::chrono::milliseconds(400), [&] {
                    std::istringstream text(plant.nextBatch());
                    std::vector<ChangeBatch> plantBatches;
                    DataError dataError;
                    if (!loadChanges(text, "plant", *table, plantBatches, dataError))
                        return false;
                    for (auto& b : plantBatches)
                        feed.push(std::move(b));
                    return true;
                });
            else if (!batches.empty())
                feeder.start(std::chrono::seconds(1), [&] {
                    feed.push(std::move(batches[next++]));
                    return next < batches.size();
                });
            server.run(true);
            feeder.stop();
        }
    }
    if (Hmi::failed(cache.feed->waitIdle())) {
        std::cerr << "qf: the DataCache refused a change (" << cache.feed->failureText() << ")\n";
        status = 1;
    }
    session.closeCache(cache);
    out << "qf serve: stopped" << std::endl;
    return status;
}

} // namespace qf
