// The HTTP server of `qf serve`: accepts connections, reads requests within
// limits, hands each one to a Handler on a worker thread and writes its
// answer, or keeps the connection open as an event stream (Server-Sent
// Events) fed by the handler's EventSource. It knows nothing of queries: the
// routes, the checks of Host and Origin and the JSON live in the handler.
// Streams are not given a thread each: a few I/O threads serve all of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qf::serve {

struct Request {
    std::string method;                        // "GET", "POST", ...
    std::string path;                          // the target up to '?', as sent
    std::map<std::string, std::string> params; // the query string, decoded
    bool paramsValid = true;                   // false when the query string has a broken %-escape
    std::string host;
    std::string origin;
    std::string authorization;
    std::string body;
    std::string localAddress; // the address the connection came in on
    bool localIsLoopback = false;
    unsigned localPort = 0;
};

struct Response {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
};

// The events of one open stream. The server takes them on its own thread
// whenever the handler's notify was called.
class EventSource {
public:
    virtual ~EventSource() = default;
    // The data of every event since the last call, oldest first: one line
    // each (no line feed).
    virtual std::vector<std::string> take() = 0;
};

struct Reply {
    Response response;                   // what is sent when stream is null
    std::unique_ptr<EventSource> stream; // else: an event stream
};

class Handler {
public:
    virtual ~Handler() = default;
    // True when the request would open an event stream: it counts against
    // the limit on open streams before handle runs.
    virtual bool opensStream(Request const& request) const = 0;
    // The largest body accepted for the request (its header is read).
    virtual std::size_t bodyLimit(Request const& request) const = 0;
    // Answers on a worker thread. For a stream, notify may be called from
    // any thread, also before handle returns, whenever events are there.
    virtual Reply handle(Request const& request, std::function<void()> notify) = 0;
};

struct Limits {
    std::size_t maxStreams = 256;
    std::size_t maxQueuedEvents = 1000; // a stream whose queue passes it is dropped
    std::chrono::milliseconds keepAlive{1000};
    std::size_t headerLimit = 256 * 1024; // a 64 KiB query %-encoded fits
    unsigned workers = 4;
    unsigned ioThreads = 2;
};

class HttpServer {
public:
    HttpServer(Handler& handler, Limits limits);
    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    // Binds address (numeric, or "localhost") and port (0: a free one) and
    // listens; false with the reason in error.
    bool listen(std::string const& address, unsigned port, std::string& error);
    unsigned port() const;
    // Serves until stop() or, with stopOnSignals, SIGINT or SIGTERM; returns
    // once every connection is closed and every stream let go.
    void run(bool stopOnSignals);
    // Safe from any thread.
    void stop();
    std::size_t openStreams() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace qf::serve
