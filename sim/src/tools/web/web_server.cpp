// Boost.Beast is slow to compile: it is included here only, and this one file
// holds every use of it.
#include "tools/web/web_server.hpp"

#include "k60sim/machine.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <vector>

namespace k60sim::tools {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = beast::error_code;

// A request that takes longer than this to arrive is dropped.
constexpr auto request_time_limit = std::chrono::seconds(30);
// The largest message a page sends: a command line, or a paste into the terminal.
constexpr std::size_t largest_page_message = 64 * 1024;

} // namespace

// Declared ahead because the two types refer to each other: Impl keeps shared pointers to the
// sessions, and each session holds a reference to Impl, whose members its code uses.
class WebSocketSession;

// What the connections share. Their completion handlers run only inside poll() and wait(), on the
// caller's thread, which is why nothing here is locked.
struct WebServer::Impl {
    Impl(std::span<const PageFile> page_files, Handlers page_handlers)
        : files(page_files), handlers(std::move(page_handlers)) {}

    void accept();
    bool own_host(std::string_view host) const;
    bool own_origin(std::string_view origin) const;
    void forget_closed();

    // Must stay declared before the acceptor, which is built from it and has to be destroyed
    // first.
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    // Only a view: the caller's array of files has to outlive the server.
    std::span<const PageFile> files;
    Handlers handlers;
    std::vector<std::shared_ptr<WebSocketSession>> sessions;
    std::string state;   // the last published, for pages that connect later
    std::string backlog; // the console's last bytes, for the same
};

// One page's WebSocket: reads its commands and typing, writes the board's state
// and the console (one write in flight; what waits behind it is bounded).
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
  public:
    WebSocketSession(tcp::socket socket, WebServer::Impl& server)
        : socket_(std::move(socket)), server_(server) {}

    // Completes the handshake for an upgrade request that HttpSession has already read and
    // checked. Once open, the page first gets the console backlog, then the last state if there is
    // one, and only then does reading begin. The captured shared pointer keeps the session alive
    // while the operation is pending, so a session must be created with make_shared.
    void accept(http::request<http::string_body> request) {
        socket_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A longer message makes the read fail, which closes this session.
        socket_.read_message_max(largest_page_message);
        socket_.async_accept(request, [self = shared_from_this()](error_code error) {
            if (error) {
                self->closed_ = true;
                return;
            }
            self->open_ = true;
            self->queue_console(self->server_.backlog);
            if (!self->server_.state.empty()) {
                self->queue_state(self->server_.state);
            }
            self->read();
        });
    }

    bool closed() const { return closed_; }
    bool open() const { return open_ && !closed_; }
    // open_ is never cleared, so a closed session still tells whether its handshake had succeeded;
    // forget_closed() depends on this.
    bool was_open() const { return open_; }

    // May be called before the handshake is done: flush() then sends nothing and the state waits
    // here.
    void queue_state(const std::string& state) {
        pending_state_ = state; // replaces a state not yet sent
        flush();
    }

    void queue_console(std::string_view bytes) {
        pending_console_ += bytes;
        // With 65,000 bytes waiting and 1,000 more arriving, the total of 66,000 is 464 over the
        // limit of 65,536, so the oldest 464 go and are added to dropped_.
        if (pending_console_.size() > WebServer::console_queue_limit) {
            const std::size_t excess = pending_console_.size() - WebServer::console_queue_limit;
            pending_console_.erase(0, excess);
            dropped_ += excess;
        }
        flush();
    }

  private:
    // One read is outstanding at a time: each completion hands its message to a handler and starts
    // the next read. An error ends the chain and only marks the session closed; forget_closed()
    // removes it later.
    void read() {
        socket_.async_read(incoming_, [self = shared_from_this()](error_code error, std::size_t) {
            if (error) {
                self->closed_ = true;
                return;
            }
            const auto data = self->incoming_.cdata();
            const auto* bytes = static_cast<const std::uint8_t*>(data.data());
            if (self->socket_.got_text()) {
                if (self->server_.handlers.command) {
                    self->server_.handlers.command(
                        std::string_view(reinterpret_cast<const char*>(bytes), data.size()));
                }
            } else if (self->server_.handlers.typed) {
                self->server_.handlers.typed(std::span<const std::uint8_t>(bytes, data.size()));
            }
            // The handlers were given views into this buffer, so those end here; a handler that
            // wants to keep the bytes must copy them. Without the consume, the next message would
            // be appended to this one.
            self->incoming_.consume(self->incoming_.size());
            self->read();
        });
    }

    // Starts the next write if none is in flight, and is called again by each successful
    // completion until nothing waits. The notice of dropped bytes goes first, so that the page
    // learns of the gap before the console bytes that follow it; the state goes last.
    void flush() {
        if (writing_ || !open()) {
            return;
        }
        if (dropped_ != 0) {
            outgoing_ = "{\"type\":\"dropped\",\"bytes\":" + std::to_string(dropped_) + "}";
            dropped_ = 0;
            socket_.text(true);
        } else if (!pending_console_.empty()) {
            outgoing_ = std::exchange(pending_console_, {});
            // Console bytes go as a binary message since they need not be valid UTF-8, which a
            // text message requires. It also lets the page tell them from the JSON texts.
            socket_.binary(true);
        } else if (!pending_state_.empty()) {
            outgoing_ = std::exchange(pending_state_, {});
            socket_.text(true);
        } else {
            return;
        }
        writing_ = true;
        // The write refers to outgoing_ without copying it, so that string must not change until
        // the completion clears writing_.
        socket_.async_write(net::buffer(outgoing_),
                            [self = shared_from_this()](error_code error, std::size_t) {
                                self->writing_ = false;
                                if (error) {
                                    self->closed_ = true;
                                    return;
                                }
                                self->flush();
                            });
    }

    websocket::stream<beast::tcp_stream> socket_;
    WebServer::Impl& server_;
    beast::flat_buffer incoming_;
    std::string outgoing_;
    std::string pending_state_;
    std::string pending_console_;
    std::size_t dropped_ = 0;
    bool writing_ = false;
    bool open_ = false;
    bool closed_ = false;
};

namespace {

// The view points into the request and is valid only as long as that is unchanged. A missing field
// gives an empty view, which own_host() and own_origin() both refuse.
std::string_view field(const http::request<http::string_body>& request, http::field name) {
    const auto found = request.find(name);
    if (found == request.end()) {
        return {};
    }
    return {found->value().data(), found->value().size()};
}

// One HTTP connection: serves the page's files until it asks for the WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, WebServer::Impl& server)
        : stream_(std::move(socket)), server_(server) {}

    void read() {
        // Beast needs an empty message to read into. buffer_ is kept, as it may already hold the
        // start of the connection's next request.
        request_ = {};
        stream_.expires_after(request_time_limit);
        http::async_read(stream_, buffer_, request_,
                         [self = shared_from_this()](error_code error, std::size_t) {
                             if (!error) {
                                 self->answer();
                             }
                         });
    }

  private:
    void answer() {
        // Checked before anything else, so that files and upgrades alike are refused under a
        // foreign host name.
        if (!server_.own_host(field(request_, http::field::host))) {
            respond(http::status::forbidden, "text/plain", "k60sim serves 127.0.0.1 only\n");
            return;
        }
        if (websocket::is_upgrade(request_)) {
            if (request_.target() != "/ws" ||
                !server_.own_origin(field(request_, http::field::origin))) {
                respond(http::status::forbidden, "text/plain",
                        "the board takes WebSockets from its own page only\n");
                return;
            }
            // The WebSocket stream has timeouts of its own, so the request's deadline is lifted
            // before the socket is handed over. This HTTP session starts no further operation and
            // ends once its handler returns.
            stream_.expires_never();
            auto session = std::make_shared<WebSocketSession>(stream_.release_socket(), server_);
            // Listed before its handshake has finished, so code that walks the sessions must
            // expect some that are not open yet.
            server_.sessions.push_back(session);
            session->accept(std::move(request_));
            return;
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head) {
            respond(http::status::method_not_allowed, "text/plain", "GET only\n");
            return;
        }
        std::string_view target(request_.target().data(), request_.target().size());
        // Drops a query: "/app.js?v=2" becomes "/app.js". Without a "?", find returns npos and the
        // whole target stays.
        target = target.substr(0, target.find('?'));
        if (target == "/") {
            target = "/index.html";
        }
        for (const PageFile& file : server_.files) {
            if (file.path == target) {
                respond(http::status::ok, file.content_type, file.body);
                return;
            }
        }
        respond(http::status::not_found, "text/plain", "not found\n");
    }

    // Sends one response and then either reads the next request or shuts down the sending side.
    // The completion handler holds the response, because async_write uses it until the write is
    // done.
    void respond(http::status status, std::string_view type, std::string_view body) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::server, "k60sim");
        response->set(http::field::content_type, beast::string_view(type.data(), type.size()));
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        if (request_.method() != http::verb::head) {
            response->body() = std::string(body);
        }
        response->prepare_payload();
        // A HEAD answer carries no body but the length a GET would have: for a file of 1,200
        // bytes, prepare_payload() sets 0 and this puts 1,200 in its place.
        if (request_.method() == http::verb::head) {
            response->content_length(body.size());
        }
        // Any refusal or error also ends the connection, even if the client asked to keep it.
        response->keep_alive(request_.keep_alive() && status == http::status::ok);
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response](error_code error, std::size_t) {
                              if (error || !response->keep_alive()) {
                                  error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send,
                                                                  ignored);
                                  return;
                              }
                              self->read();
                          });
    }

    beast::tcp_stream stream_;
    WebServer::Impl& server_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
};

} // namespace

// Takes one connection and arms itself again, also after a failed accept, for as long as the
// acceptor is open.
void WebServer::Impl::accept() {
    acceptor.async_accept([this](error_code error, tcp::socket socket) {
        if (!error) {
            std::make_shared<HttpSession>(std::move(socket), *this)->read();
        }
        if (acceptor.is_open()) {
            accept();
        }
    });
}

bool WebServer::Impl::own_host(std::string_view host) const {
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool WebServer::Impl::own_origin(std::string_view origin) const {
    constexpr std::string_view scheme = "http://";
    return origin.starts_with(scheme) && own_host(origin.substr(scheme.size()));
}

// Removes closed sessions in two passes, so that only pages that had really been open are
// reported; a failed handshake goes silently. However many pages closed since the last call,
// page_closed runs once, after they have left the list.
void WebServer::Impl::forget_closed() {
    const std::size_t closed = static_cast<std::size_t>(std::erase_if(
        sessions, [](const auto& session) { return session->closed() && session->was_open(); }));
    std::erase_if(sessions, [](const auto& session) { return session->closed(); });
    if (closed != 0 && handlers.page_closed) {
        handlers.page_closed();
    }
}

WebServer::WebServer(std::span<const PageFile> files, Handlers handlers)
    : impl_(std::make_unique<Impl>(files, std::move(handlers))) {}

WebServer::~WebServer() {
    error_code ignored;
    impl_->acceptor.close(ignored);
}

std::uint16_t WebServer::listen(std::uint16_t port) {
    Impl& m = *impl_;
    error_code error;
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), port);
    m.acceptor.open(endpoint.protocol(), error);
    // Each step runs only if those before it succeeded, so `error` still holds the first failure
    // when it is thrown.
    if (!error) {
        m.acceptor.set_option(net::socket_base::reuse_address(true), error);
    }
    if (!error) {
        m.acceptor.bind(endpoint, error);
    }
    if (!error) {
        m.acceptor.listen(net::socket_base::max_listen_connections, error);
    }
    if (error) {
        throw Error("--web: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                    error.message());
    }
    // Asked of the socket, because for port 0 the system has chosen the number.
    m.port = m.acceptor.local_endpoint().port();
    m.accept();
    return m.port;
}

void WebServer::poll() {
    // An io_context that ran out of work stays stopped, and would run nothing more until
    // restarted.
    if (impl_->io.stopped()) {
        impl_->io.restart();
    }
    impl_->io.poll();
    // Done here rather than in the sessions' own handlers, so that no session is removed from the
    // list while one of its handlers runs.
    impl_->forget_closed();
}

void WebServer::wait(std::chrono::milliseconds most) {
    if (impl_->io.stopped()) {
        impl_->io.restart();
    }
    // Runs at most one handler; the poll() after it runs the others that are ready and removes
    // closed sessions.
    impl_->io.run_one_for(most);
    poll();
}

void WebServer::publish_state(std::string state) {
    Impl& m = *impl_;
    m.state = std::move(state);
    for (const auto& session : m.sessions) {
        session->queue_state(m.state);
    }
}

void WebServer::publish_console(std::span<const std::uint8_t> bytes) {
    Impl& m = *impl_;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    m.backlog += text;
    // Keeps the newest bytes: 16,000 plus 1,000 makes 17,000, so the first 616 are erased to leave
    // 16,384.
    if (m.backlog.size() > console_backlog) {
        m.backlog.erase(0, m.backlog.size() - console_backlog);
    }
    for (const auto& session : m.sessions) {
        if (session->open()) { // one still opening gets the backlog
            session->queue_console(text);
        }
    }
}

// Leaves out sessions still in their handshake and closed ones not yet removed.
std::size_t WebServer::pages() const {
    return static_cast<std::size_t>(
        std::count_if(impl_->sessions.begin(), impl_->sessions.end(),
                      [](const auto& session) { return session->open(); }));
}

} // namespace k60sim::tools
