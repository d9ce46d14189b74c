// The HTTP server of qf serve on Boost.Beast and Asio. Each connection lives
// on a strand of its own; requests are answered by the handler on a pool of
// worker threads (a query may take a while, the I/O threads never wait for
// one). An event stream keeps its undelivered events in a queue: a client
// that lets it grow past the limit is sent a last "dropped" event and let
// go, so that one slow reader neither holds the others back nor piles up
// memory.
#include "serve_http.h"

// Asio of Boost 1.74 uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "serve_rules.h"

namespace qf::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

class Connection;

struct HttpServer::State {
    State(Handler& h, Limits l) : handler(h), limits(l), workers(l.workers), acceptor(io) {}

    Handler& handler;
    Limits limits;
    asio::io_context io;
    asio::thread_pool workers;
    tcp::acceptor acceptor;
    std::atomic<std::size_t> streams{0};
    std::atomic<bool> stopping{false};
    std::mutex mutex; // guards connections
    std::vector<std::weak_ptr<Connection>> connections;
    std::optional<asio::signal_set> signals;
};

namespace {

constexpr std::chrono::seconds kIdleTimeout{60};
// How long a dropped client has to take its last event.
constexpr std::chrono::seconds kDropGrace{10};
constexpr int kStreamSendBuffer = 64 * 1024;

char const* const kStreamHeader = "HTTP/1.1 200 OK\r\n"
                                  "Content-Type: text/event-stream\r\n"
                                  "Cache-Control: no-store\r\n"
                                  "X-Content-Type-Options: nosniff\r\n"
                                  "Connection: close\r\n\r\n";
char const* const kKeepAlive = ": keep-alive\n\n";

std::string text(beast::string_view view) {
    return std::string(view.data(), view.size());
}

std::string errorBody(std::string const& message) {
    std::string escaped;
    for (char c : message)
        if (c == '"' || c == '\\')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    return "{\"error\": {\"message\": \"" + escaped + "\"}}";
}

} // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::shared_ptr<HttpServer::State> state, tcp::socket socket)
        : m_state(std::move(state)), m_stream(std::move(socket)), m_timer(m_stream.get_executor()) {
    }

    void start() { readHeader(); }

    // Ends the connection at once; its stream (and subscription) goes.
    void close() {
        if (m_closed)
            return;
        m_closed = true;
        m_source.reset();
        m_timer.cancel();
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
        m_stream.close();
        if (m_counted)
            --m_state->streams;
        m_counted = false;
    }

    void post(void (Connection::*member)()) {
        asio::post(m_stream.get_executor(),
                   [self = shared_from_this(), member] { (self.get()->*member)(); });
    }

private:
    void readHeader() {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(m_state->limits.headerLimit));
        // The limit that applies is known once the header names the target.
        m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
        m_stream.expires_after(kIdleTimeout);
        http::async_read_header(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (m_closed)
            return;
        if (ec == http::error::header_limit || ec == http::error::body_limit)
            return fail(413, "request too large");
        // Bytes that are no HTTP request get an answer; a peer that went away none.
        if (ec && ec.category() == http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return fail(400, "malformed request");
        if (ec)
            return close();
        fillRequestHeader();
        std::size_t const limit = m_state->handler.bodyLimit(m_request);
        auto const length = m_parser->content_length();
        if (length && *length > limit)
            return fail(413, "request body too large");
        m_parser->body_limit(limit);
        if (m_parser->get()[http::field::expect] == "100-continue") {
            m_continue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(m_stream, asio::buffer(m_continue),
                              [self = shared_from_this()](beast::error_code e, std::size_t) {
                                  if (e)
                                      return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(
            m_stream, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
    }

    void fillRequestHeader() {
        auto const& h = m_parser->get();
        m_request = Request{};
        m_request.method = std::string(h.method_string().data(), h.method_string().size());
        m_request.paramsValid = splitTarget(std::string_view(h.target().data(), h.target().size()),
                                            m_request.path, m_request.params);
        m_request.host = text(h[http::field::host]);
        m_request.origin = text(h[http::field::origin]);
        m_request.authorization = text(h[http::field::authorization]);
        beast::error_code ec;
        auto const local = m_stream.socket().local_endpoint(ec);
        if (!ec) {
            m_request.localAddress = local.address().to_string();
            m_request.localIsLoopback = local.address().is_loopback();
            m_request.localPort = local.port();
        }
    }

    void onBody(beast::error_code ec) {
        if (m_closed)
            return;
        if (ec == http::error::body_limit)
            return fail(413, "request body too large");
        if (ec)
            return close();
        m_request.body = std::move(m_parser->get().body());
        m_keepAlive = m_parser->get().keep_alive();
        if (m_state->handler.opensStream(m_request)) {
            if (++m_state->streams > m_state->limits.maxStreams) {
                --m_state->streams;
                return fail(503, "too many open event streams");
            }
            m_counted = true;
        }
        dispatch();
    }

    // Runs the handler on a worker; the answer comes back to this strand.
    void dispatch() {
        std::weak_ptr<Connection> weak = shared_from_this();
        auto notify = [weak] {
            if (auto self = weak.lock())
                self->post(&Connection::pump);
        };
        // Keeps the I/O threads running until the answer is back.
        auto work = asio::make_work_guard(m_state->io);
        asio::post(m_state->workers, [self = shared_from_this(), notify, work] {
            auto reply = std::make_shared<Reply>();
            try {
                *reply = self->m_state->handler.handle(self->m_request, notify);
            } catch (std::exception const& e) {
                reply->response = Response{500, "application/json", errorBody(e.what())};
            }
            asio::post(self->m_stream.get_executor(),
                       [self, reply, work] { self->onReply(std::move(*reply)); });
        });
    }

    void onReply(Reply reply) {
        if (m_closed)
            return; // the stream, if any, goes with reply
        if (reply.stream != nullptr)
            return startStream(std::move(reply.stream));
        if (m_counted) {
            --m_state->streams;
            m_counted = false;
        }
        respond(reply.response, m_keepAlive);
    }

    void respond(Response const& r, bool keepAlive) {
        auto res = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(r.status), 11);
        res->set(http::field::content_type, r.contentType);
        res->set(http::field::cache_control, "no-store");
        res->set("X-Content-Type-Options", "nosniff");
        // The page runs only its own script and style, never an inline one.
        res->set("Content-Security-Policy",
                 "default-src 'self'; object-src 'none'; frame-ancestors 'none'");
        res->keep_alive(keepAlive);
        res->body() = r.body;
        res->prepare_payload();
        http::async_write(
            m_stream, *res,
            [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
                if (ec || !keepAlive)
                    return self->close();
                self->readHeader();
            });
    }

    // An answer before the request was read whole: the connection ends.
    void fail(unsigned status, std::string const& message) {
        respond(Response{status, "application/json", errorBody(message)}, false);
    }

    void startStream(std::unique_ptr<EventSource> source) {
        m_source = std::move(source);
        m_stream.expires_never();
        // A fixed send buffer: a reader that stops reading shows up in the
        // queue soon, not after megabytes the kernel took on its behalf.
        beast::error_code ignored;
        m_stream.socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer),
                                     ignored);
        m_pending.emplace_back(kStreamHeader);
        watchPeer();
        tick();
        pump();
    }

    // A client that goes away is seen at once by the read that never gets
    // data; the keep-alive comment finds one whose end was not seen.
    void watchPeer() {
        m_stream.socket().async_read_some(
            asio::buffer(m_peerBytes),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec)
                    return self->close();
                self->watchPeer();
            });
    }

    void tick() {
        m_timer.expires_after(m_state->limits.keepAlive);
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->m_closed)
                return;
            if (!self->m_writing && self->m_pending.empty())
                self->m_pending.emplace_back(kKeepAlive);
            self->flush();
            self->tick();
        });
    }

    void pump() {
        if (m_closed || m_source == nullptr)
            return;
        for (auto& data : m_source->take())
            m_pending.push_back(eventFrame(m_nextId++, data));
        // Only what waits for the client counts: while nothing is being
        // written, everything taken goes out at once.
        if (m_writing && m_pending.size() > m_state->limits.maxQueuedEvents)
            return drop();
        flush();
    }

    void drop() {
        m_source.reset();
        m_pending.clear();
        m_pending.push_back(eventFrame(0, R"({"event": "dropped"})"));
        m_dropped = true;
        m_timer.expires_after(kDropGrace);
        m_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->close();
        });
        flush();
    }

    void flush() {
        if (m_writing || m_pending.empty() || m_closed)
            return;
        m_inFlight.clear();
        for (auto const& p : m_pending)
            m_inFlight += p;
        m_pending.clear();
        m_writing = true;
        asio::async_write(m_stream, asio::buffer(m_inFlight),
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->m_writing = false;
                              // Once dropped, the last frame out ends it.
                              if (ec || (self->m_dropped && self->m_pending.empty()))
                                  return self->close();
                              self->flush();
                          });
    }

    std::shared_ptr<HttpServer::State> m_state;
    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    Request m_request;
    bool m_keepAlive = false;
    bool m_closed = false;
    bool m_counted = false; // holds one of the stream places
    std::string m_continue;

    std::unique_ptr<EventSource> m_source;
    asio::steady_timer m_timer;
    std::deque<std::string> m_pending; // frames not yet handed to the socket
    std::string m_inFlight;
    bool m_writing = false;
    bool m_dropped = false;
    std::uint64_t m_nextId = 1;
    std::array<char, 512> m_peerBytes{};
};

namespace {

void accept(std::shared_ptr<HttpServer::State> const& state) {
    state->acceptor.async_accept(
        asio::make_strand(state->io), [state](beast::error_code ec, tcp::socket socket) {
            if (state->stopping || !state->acceptor.is_open())
                return;
            if (!ec) {
                auto connection = std::make_shared<Connection>(state, std::move(socket));
                {
                    std::lock_guard lock(state->mutex);
                    auto& list = state->connections;
                    std::erase_if(list, [](auto const& w) { return w.expired(); });
                    list.push_back(connection);
                }
                connection->start();
            }
            accept(state);
        });
}

} // namespace

HttpServer::HttpServer(Handler& handler, Limits limits)
    : m_state(std::make_shared<State>(handler, limits)) {}

HttpServer::~HttpServer() {
    stop();
    m_state->workers.join();
}

bool HttpServer::listen(std::string const& address, unsigned port, std::string& error) {
    beast::error_code ec;
    auto const ip = asio::ip::make_address(address == "localhost" ? "127.0.0.1" : address, ec);
    if (ec) {
        error = "'" + address + "' is not an IP address";
        return false;
    }
    tcp::endpoint const endpoint(ip, static_cast<unsigned short>(port));
    auto& acceptor = m_state->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec)
        return true;
    error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    return false;
}

unsigned HttpServer::port() const {
    beast::error_code ec;
    auto const endpoint = m_state->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::run(bool stopOnSignals) {
    auto state = m_state;
    if (stopOnSignals) {
        state->signals.emplace(state->io, SIGINT, SIGTERM);
        state->signals->async_wait([this](beast::error_code ec, int) {
            if (!ec)
                stop();
        });
    }
    accept(state);
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < state->limits.ioThreads; ++i)
        threads.emplace_back([state] { state->io.run(); });
    state->io.run();
    for (auto& t : threads)
        t.join();
    // Answers still on a worker come back to connections already closed.
    state->workers.join();
    state->io.restart();
    state->io.poll();
}

void HttpServer::stop() {
    auto state = m_state;
    if (state->stopping.exchange(true))
        return;
    asio::post(state->io, [state] {
        beast::error_code ec;
        state->acceptor.close(ec);
        if (state->signals)
            state->signals->cancel(ec);
        std::vector<std::shared_ptr<Connection>> open;
        {
            std::lock_guard lock(state->mutex);
            for (auto const& w : state->connections)
                if (auto c = w.lock())
                    open.push_back(c);
            state->connections.clear();
        }
        for (auto const& c : open)
            c->post(&Connection::close);
    });
}

std::size_t HttpServer::openStreams() const {
    return m_state->streams;
}

} // namespace qf::serve
