// The studio's HTTP/1.1 server on 127.0.0.1: one thread runs every connection (Boost.Beast over
// Asio); the work of a request runs elsewhere (a camera's thread) and answers when it is done.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Events.h"
#include "Gate.h"

namespace brindle::studio {

struct Request {
  std::string method;
  std::string target;  // path and query
  std::string path;
  std::string body;    // the body, unless it went to file
  std::string file;    // the file a streamed upload went to
  uint64_t fileSize = 0;
};

struct Reply {
  unsigned status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using Respond = std::function<void(Reply)>;

class Handler {
 public:
  virtual ~Handler() = default;
  // The largest body this route takes (0: none); a larger one is refused with 413 unread.
  virtual uint64_t BodyLimit(const std::string& method, const std::string& path) const = 0;
  // A fresh file of the server's own for a body that goes to disk; "" when this route keeps it in memory.
  virtual std::string UploadFile(const std::string& path) = 0;
  // Answers through respond, on any thread, exactly once.
  virtual void Handle(Request request, Respond respond) = 0;
};

class HttpServer {
 public:
  // acceptor: bound and listening on 127.0.0.1.
  HttpServer(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor acceptor, const Gate& gate,
             Handler& handler, Hub& hub);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  void Start();

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace brindle::studio
