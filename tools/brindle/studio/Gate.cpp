/*
 * Decides whether a request belongs to the studio's own session, and makes the token that proves
 * it. Gate::Check works on the facts the server took from the header: it tests host, origin,
 * method, cookie and, for a POST, the header token, and returns the first refusal. The token
 * travels out in EntryUrl and SetCookie and comes back through QueryValue and CookieToken. A
 * Gate's members are set in its constructor and only read afterwards.
 */
#include "Gate.h"

#include <random>

namespace brindle::studio {

std::string NewToken() {
  // The OS's entropy source on both targets (getrandom on Linux, RtlGenRandom behind mingw's).
  std::random_device device;
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    // Each 32-bit word gives eight digits, lowest four bits first: 0x1234ABCD is written as
    // "dcba4321". Eight words make the 64 digits.
    uint32_t word = device();
    for (int j = 0; j < 8; ++j, word >>= 4) token.push_back(kHex[word & 0xF]);
  }
  return token;
}

// The result is a view into target, so it is valid only as long as target's text. "/?token=ab"
// gives "/".
std::string_view TargetPath(std::string_view target) {
  const size_t q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX and '+' of a query value, as a form or encodeURIComponent writes them.
std::string Decoded(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      text.push_back(' ');
    } else if (value[i] == '%' && i + 2 < value.size() && Hex(value[i + 1]) >= 0 && Hex(value[i + 2]) >= 0) {
      // Only a complete escape is decoded: "%41+b" becomes "A b", while "%4" and "%zz" stay as
      // they were sent.
      text.push_back(static_cast<char>(Hex(value[i + 1]) * 16 + Hex(value[i + 2])));
      i += 2;
    } else {
      text.push_back(value[i]);
    }
  }
  return text;
}
}  // namespace

std::string QueryValue(std::string_view target, std::string_view key) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view query = target.substr(q + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    // The key is compared undecoded and the first match wins: in "/?a=1&token=x&token=y" the token
    // is "x". A key without '=' gives "", the same as an absent one.
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? "" : Decoded(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return "";
}

Gate::Gate(std::string token, uint16_t port)
    : m_token(std::move(token)), m_port(port), m_cookieName("brindle-studio-" + std::to_string(port)) {}

bool Gate::TokenMatches(std::string_view given) const {
  // Same time for every wrong token of the right length.
  if (given.size() != m_token.size()) return false;
  // Differing bits are collected over the whole length, without leaving at the first mismatch, so
  // the time taken does not tell how many leading characters were right.
  unsigned char diff = 0;
  for (size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ m_token[i]);
  return diff == 0;
}

std::string Gate::CookieToken(std::string_view header) const {
  // For "a=1; brindle-studio-8080=ff" and port 8080, the second round strips the space after ';'
  // and returns "ff".
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == m_cookieName) return std::string(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return "";
}

Verdict Gate::Check(const RequestFacts& r) const {
  const std::string port = std::to_string(m_port);
  // A browser that resolved some other name to 127.0.0.1 (DNS rebinding) sends that name.
  if (r.host != "127.0.0.1:" + port && r.host != "localhost:" + port) {
    return {403, "this server answers only to 127.0.0.1:" + port + " (Host was '" + std::string(r.host) + "')"};
  }
  if (r.hasOrigin && r.origin != "http://127.0.0.1:" + port && r.origin != "http://localhost:" + port) {
    return {403, "cross-site request refused (Origin '" + std::string(r.origin) + "')"};
  }
  if (r.method != "GET" && r.method != "POST") return {405, "only GET and POST are served"};
  const std::string_view path = TargetPath(r.target);
  const bool cookieOk = TokenMatches(CookieToken(r.cookie));
  // A cookie left from an earlier run on the same port fails here too, so the query token is tried
  // and its Verdict makes the server replace the cookie.
  if (r.method == "GET" && path == "/" && !cookieOk) {
    if (TokenMatches(QueryValue(r.target, "token"))) return {0, "", true};
    return {403, "no session: open the URL that brindle studio printed"};
  }
  if (!cookieOk) return {403, "no session: open the URL that brindle studio printed"};
  if (r.method == "POST") {
    // A form from another site cannot set this header, and fetch from another origin was stopped above.
    if (!r.hasOrigin) return {403, "a change needs the Origin header"};
    if (!TokenMatches(r.tokenHeader)) return {403, "a change needs the session token in X-Brindle-Token"};
  }
  return {};
}

std::string Gate::SetCookie() const {
  return m_cookieName + "=" + m_token + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string Gate::EntryUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token; }

}  // namespace brindle::studio
