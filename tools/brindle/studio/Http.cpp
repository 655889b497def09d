/*
 * Accepts loopback connections and runs each as a Session that reads a request, asks the Gate, has
 * the Handler answer it and writes the reply. Control passes from ReadHeader to OnHeader, OnBody,
 * Handle and Write, and back to ReadHeader while the connection is kept alive. The event route
 * leaves this cycle in OnHeader and streams the Hub's frames until either side closes. Pending
 * operations hold a shared_ptr to their Session, which keeps it alive. Answers and hub frames may
 * arise on other threads, so both are posted to the connection's executor before they touch the
 * Session.
 */
#include "Http.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

namespace brindle::studio {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kUploadTimeout = std::chrono::minutes(10);
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);
constexpr size_t kMaxConnections = 64;
constexpr size_t kMaxQueuedEvents = 4096;  // a page that stopped reading is dropped

// Works for a Beast field constant as well as for a header name given as text. A missing header
// gives "".
template <typename Name>
std::string Header(const http::fields& fields, Name name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : std::string(it->value());
}

// The policy allows scripts and styles from this server only, so inline script or style in the
// page would not run. The event stream writes its own header and does not pass through here.
void AddCommonHeaders(http::response_header<>& header) {
  header.set(http::field::server, "brindle-studio");
  header.set(http::field::cache_control, "no-store");
  header.set("X-Content-Type-Options", "nosniff");
  header.set("X-Frame-Options", "DENY");
  header.set("Referrer-Policy", "no-referrer");
  header.set("Content-Security-Policy",
             "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
             "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'");
}

}  // namespace

struct HttpServer::Impl {
  Impl(asio::io_context& io, tcp::acceptor acceptor, const Gate& gate, Handler& handler, Hub& hub)
      : io(io), acceptor(std::move(acceptor)), gate(gate), handler(handler), hub(hub) {}

  void Accept();

  asio::io_context& io;
  tcp::acceptor acceptor;
  const Gate& gate;
  Handler& handler;
  Hub& hub;
  // Raised and lowered by Session's constructor and destructor; Accept compares it with
  // kMaxConnections.
  std::atomic<size_t> connections{0};
};

namespace {

// One connection, which may carry several requests in turn. It must be created by make_shared, as
// its handlers call shared_from_this, and the server's Impl has to outlive it, since even the
// destructor uses m_server.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, HttpServer::Impl& server) : m_stream(std::move(socket)), m_server(server) {
    ++m_server.connections;
  }
  ~Session() {
    if (m_subscription != 0) m_server.hub.Unsubscribe(m_subscription);
    // Still set when the request ended before OnBody handed the file over, for instance after a
    // broken upload.
    if (!m_uploadFile.empty()) {
      std::error_code ignored;
      std::filesystem::remove(m_uploadFile, ignored);
    }
    --m_server.connections;
  }

  void Start() { ReadHeader(); }

 private:
  void ReadHeader() {
    // A Beast parser takes a single message, so each request gets a new one. m_buffer is kept,
    // because it may already hold bytes that follow the previous request.
    m_header.emplace();
    m_header->header_limit(kHeaderLimit);
    // Bodies are bounded per route once the header is known, not by the parser's default. (An
    // empty limit would refuse every body: this Beast compares lengths with it as with a value.)
    m_header->body_limit(std::numeric_limits<std::uint64_t>::max());
    // This deadline also covers the wait for the next request, so a kept-alive connection that
    // stays quiet for a minute is closed.
    m_stream.expires_after(kIdleTimeout);
    http::async_read_header(m_stream, m_buffer, *m_header,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return Close();
    const auto& req = m_header->get();
    m_method = std::string(req.method_string());
    m_target = std::string(req.target());
    m_keepAlive = req.keep_alive();
    // RequestFacts holds only views, so these strings have to live until Check returns.
    const std::string host = Header(req, http::field::host);
    const std::string origin = Header(req, http::field::origin);
    const std::string cookie = Header(req, http::field::cookie);
    const std::string token = Header(req, "X-Brindle-Token");
    RequestFacts facts;
    facts.method = m_method;
    facts.target = m_target;
    facts.host = host;
    facts.origin = origin;
    // Header gives "" for an absent as well as an empty Origin, so its presence is asked for
    // separately.
    facts.hasOrigin = req.find(http::field::origin) != req.end();
    facts.cookie = cookie;
    facts.tokenHeader = token;
    const Verdict verdict = m_server.gate.Check(facts);
    if (verdict.status != 0) return Refuse(verdict.status, verdict.reason);
    m_path = std::string(TargetPath(m_target));
    if (verdict.enter) {
      // The token leaves the address bar and lives on in a cookie script cannot read.
      Reply reply;
      reply.status = 303;
      reply.type = "text/plain";
      reply.headers = {{"Location", "/"}, {"Set-Cookie", m_server.gate.SetCookie()}};
      return Write(std::move(reply));
    }
    if (m_method == "GET" && m_path == "/api/events") return StartEvents();

    const uint64_t limit = m_server.handler.BodyLimit(m_method, m_path);
    const auto length = m_header->content_length();
    // A declared length is judged before any of the body is read. With limit 0, "Content-Length:
    // 0" passes and 1 is refused. A chunked body has no length up front: with limit 0 it is
    // refused at once, otherwise the parser's body_limit stops it and OnBody answers 413.
    if ((length && *length > limit) || (limit == 0 && m_header->chunked())) {
      return Refuse(413, "the body is larger than this request takes (" + std::to_string(limit) + " bytes)");
    }
    m_uploadFile = limit == 0 ? "" : m_server.handler.UploadFile(m_path);
    if (!m_uploadFile.empty()) {
      // The parser moves on with the header it has already read; only the body type changes, so
      // nothing is parsed twice.
      m_file.emplace(std::move(*m_header));
      m_file->body_limit(limit);
      m_file->get().body().open(m_uploadFile.c_str(), beast::file_mode::write, ec);
      if (ec) return Refuse(500, "cannot store the upload: " + ec.message());
      m_stream.expires_after(kUploadTimeout);
      http::async_read(m_stream, m_buffer, *m_file,
                       [self = shared_from_this()](beast::error_code e, size_t) { self->OnBody(e); });
    } else {
      m_string.emplace(std::move(*m_header));
      m_string->body_limit(limit);
      // No new deadline is set here: a body kept in memory has to arrive in what is left of the
      // minute that ReadHeader started.
      http::async_read(m_stream, m_buffer, *m_string,
                       [self = shared_from_this()](beast::error_code e, size_t) { self->OnBody(e); });
    }
  }

  void OnBody(beast::error_code ec) {
    // Tested before the general error, since this client can still be answered; after other errors
    // the connection is just closed.
    if (ec == http::error::body_limit) return Refuse(413, "the body is larger than this request takes");
    if (ec) return Close();
    Request request;
    request.method = m_method;
    request.target = m_target;
    request.path = m_path;
    if (m_file) {
      m_file->get().body().close();
      request.file = m_uploadFile;
      std::error_code sizeError;
      request.fileSize = std::filesystem::file_size(m_uploadFile, sizeError);
      m_uploadFile.clear();  // the handler owns it now
      m_file.reset();
    } else {
      request.body = std::move(m_string->get().body());
      m_string.reset();
    }
    // The handler may take long, for instance behind other tasks of a camera's thread. Write sets
    // a deadline again.
    m_stream.expires_never();
    auto self = shared_from_this();
    // The callback may run on any thread, so it only posts the reply. Its copy of self keeps the
    // session alive until the answer comes.
    m_server.handler.Handle(std::move(request), [self](Reply reply) {
      asio::post(self->m_stream.get_executor(), [self, reply = std::move(reply)]() mutable { self->Write(std::move(reply)); });
    });
  }

  void Refuse(unsigned status, const std::string& reason) {
    // Part of the body may be unread, and those bytes would be taken for the next request, so a
    // refused connection is not used again.
    m_keepAlive = false;
    m_drain = true;
    Reply reply;
    reply.status = status;
    reply.type = "text/plain; charset=utf-8";
    reply.body = reason + "\n";
    Write(std::move(reply));
  }

  void Write(Reply reply) {
    auto response = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    AddCommonHeaders(response->base());
    response->set(http::field::content_type, reply.type);
    for (const auto& [name, value] : reply.headers) response->set(name, value);
    response->body() = std::move(reply.body);
    response->keep_alive(m_keepAlive);
    response->prepare_payload();
    m_stream.expires_after(kIdleTimeout);
    // The lambda holds response as well as self: async_write only refers to the message, which
    // must exist until the write is done.
    http::async_write(m_stream, *response, [self = shared_from_this(), response](beast::error_code ec, size_t) {
      if (!ec && self->m_drain) return self->Drain();
      if (ec || !self->m_keepAlive) return self->Close();
      self->ReadHeader();
    });
  }

  // After a refusal the client may still be sending the body: closing with it unread would reset
  // the connection before the client reads the answer. Read and drop it for a while first.
  void Drain() {
    // Done once, so the five seconds bound the whole drain. Setting the deadline on every read
    // would let a slow sender hold the connection open.
    if (!m_drainStarted) {
      m_drainStarted = true;
      beast::error_code ignored;
      m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      m_stream.expires_after(std::chrono::seconds(5));
    }
    m_stream.async_read_some(asio::buffer(m_sink), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Drain();
    });
  }

  // Server-sent events: the answer never ends; frames from the hub are written in order.
  void StartEvents() {
    m_stream.expires_never();
    // The header goes through the event queue as its first entry, so it is written before any
    // frame. "retry: 1000" asks the browser to wait a second before it connects again.
    auto header = std::make_shared<std::string>(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\nretry: 1000\n\n");
    m_events.push_back(std::move(*header));
    std::weak_ptr<Session> weak = shared_from_this();
    auto executor = m_stream.get_executor();
    // The hub calls this under its lock on the publishing thread, so it only posts. The weak
    // pointer keeps the subscription from holding a closed session alive.
    m_subscription = m_server.hub.Subscribe([weak, executor](const std::string& frame) {
      asio::post(executor, [weak, frame] {
        if (auto self = weak.lock()) self->QueueEvent(frame);
      });
    });
    WriteEvent();
    KeepAlive();
    WatchClose();
  }

  // The pending read keeps the session alive while it streams, and ends it when the page goes.
  void WatchClose() {
    m_stream.async_read_some(asio::buffer(m_sink), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->WatchClose();
    });
  }

  void QueueEvent(const std::string& frame) {
    if (m_events.size() >= kMaxQueuedEvents) return Close();
    m_events.push_back(frame);
    // A size of 1 means that no write was running. Otherwise the running write's handler takes the
    // next frame, so two writes never overlap on the socket.
    if (m_events.size() == 1) WriteEvent();
  }

  void WriteEvent() {
    if (m_events.empty() || m_closed) return;
    // The buffer points into the front string, which is removed only after the write. Appending to
    // a deque leaves it in place.
    asio::async_write(m_stream.socket(), asio::buffer(m_events.front()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Close();
                        self->m_events.pop_front();
                        self->WriteEvent();
                      });
  }

  void KeepAlive() {
    m_timer = std::make_unique<asio::steady_timer>(m_stream.get_executor(), kKeepAliveEvery);
    m_timer->async_wait([weak = std::weak_ptr<Session>(shared_from_this())](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->m_closed) return;
      // A line that starts with ':' is a comment in an event stream; the page ignores it, but the
      // write shows a dead connection.
      self->QueueEvent(": alive\n\n");
      self->KeepAlive();
    });
  }

  void Close() {
    // Several pending handlers can fail one after another and each calls Close, so only the first
    // call does the work.
    if (m_closed) return;
    m_closed = true;
    if (m_subscription != 0) {
      m_server.hub.Unsubscribe(m_subscription);
      m_subscription = 0;
    }
    if (m_timer) m_timer->cancel();
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.socket().close(ignored);
  }

  beast::tcp_stream m_stream;
  HttpServer::Impl& m_server;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::empty_body>> m_header;
  std::optional<http::request_parser<http::string_body>> m_string;
  std::optional<http::request_parser<http::file_body>> m_file;
  std::string m_method, m_target, m_path, m_uploadFile;
  bool m_keepAlive = false;
  bool m_closed = false;
  bool m_drain = false;
  bool m_drainStarted = false;
  uint64_t m_subscription = 0;
  std::deque<std::string> m_events;
  char m_sink[256];
  std::unique_ptr<asio::steady_timer> m_timer;
};

}  // namespace

void HttpServer::Impl::Accept() {
  acceptor.async_accept(io, [this](beast::error_code ec, tcp::socket socket) {
    // Closing the acceptor ends the loop. This returns before touching any member, as the Impl may
    // be gone by then.
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      beast::error_code peerError;
      const auto peer = socket.remote_endpoint(peerError);
      if (!peerError && peer.address().is_loopback() && connections < kMaxConnections) {
        std::make_shared<Session>(std::move(socket), *this)->Start();
      }
    }
    Accept();
  });
}

HttpServer::HttpServer(asio::io_context& io, tcp::acceptor acceptor, const Gate& gate, Handler& handler, Hub& hub)
    : m_impl(std::make_unique<Impl>(io, std::move(acceptor), gate, handler, hub)) {}

HttpServer::~HttpServer() = default;

void HttpServer::Start() { m_impl->Accept(); }

}  // namespace brindle::studio
