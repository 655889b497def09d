// Who may talk to the studio: requests from this machine's browser session only. The server binds
// to 127.0.0.1; on top of that every request carries the session token (first in the URL brindle
// prints, then in a cookie the browser keeps for this port), every state change is a POST that
// repeats the token in a header, and Host and Origin must name this server, which turns away DNS
// rebinding and cross-site requests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindle::studio {

// 32 random bytes as 64 hex digits.
std::string NewToken();

struct RequestFacts {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // path and query as sent
  std::string_view host;    // Host header ("" when absent)
  std::string_view origin;  // Origin header ("" when absent)
  std::string_view cookie;  // Cookie header
  std::string_view tokenHeader;  // X-Brindle-Token header
  bool hasOrigin = false;
};

struct Verdict {
  unsigned status = 0;  // 0: allowed; else the HTTP status of the refusal
  std::string reason;   // why, for the refusal's body
  bool enter = false;   // the printed URL: set the cookie and send the browser to "/"
};

class Gate {
 public:
  Gate(std::string token, uint16_t port);

  Verdict Check(const RequestFacts& request) const;

  const std::string& Token() const { return m_token; }
  // "brindle-studio-<port>": one cookie per studio, so two on one machine do not clash.
  const std::string& CookieName() const { return m_cookieName; }
  // The Set-Cookie value that the entry URL answers with.
  std::string SetCookie() const;
  // "http://127.0.0.1:<port>/?token=<token>"
  std::string EntryUrl() const;

 private:
  bool TokenMatches(std::string_view given) const;
  std::string CookieToken(std::string_view cookieHeader) const;

  std::string m_token;
  uint16_t m_port;
  std::string m_cookieName;
};

// The path of a target without its query.
std::string_view TargetPath(std::string_view target);
// The value of one query parameter, %-decoded ("" when absent).
std::string QueryValue(std::string_view target, std::string_view key);

}  // namespace brindle::studio
