/*
 * Maps the studio's URLs to answers. The server asks BodyLimit and UploadFile before it reads a
 * body, then calls Handle with the complete request. Handle serves the page, its assets and the
 * station's calls, and passes camera paths on to CameraRoute. Work on an open camera or terminal
 * is mostly posted to that device's own thread, which answers through respond later, so the
 * server's thread does not wait for it. Each path through the code must call respond once or hand
 * it to something that will.
 */
#include "Routes.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "Assets.h"
#include "Output.h"

namespace brindle::studio {

namespace {

Reply JsonReply(const json& j, unsigned status = 200) {
  Reply reply;
  reply.status = status;
  // Text from a camera may not be valid UTF-8, on which a plain dump would throw; bad bytes are
  // replaced instead.
  reply.body = j.dump(-1, ' ', false, json::error_handler_t::replace);
  return reply;
}

Reply TextReply(unsigned status, const std::string& text) {
  Reply reply;
  reply.status = status;
  reply.type = "text/plain; charset=utf-8";
  reply.body = text + "\n";
  return reply;
}

// A missing key or a value that is no array gives an empty list, and entries that are not strings
// are skipped, so a malformed list is not an error.
std::vector<std::string> Names(const json& body, const char* key) {
  std::vector<std::string> names;
  const auto it = body.find(key);
  if (it == body.end() || !it->is_array()) return names;
  for (const json& name : *it) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  return names;
}

std::string Text(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "/api/camera/12/tree" with prefix "/api/camera/" -> 12, "tree".
bool NumberedPath(const std::string& path, const std::string& prefix, int* id, std::string* action) {
  // At most six digits are read, which keeps value within an int. With a seventh, the next
  // character is a digit instead of '/', and the path is refused. The action is all the rest, so
  // "12/tree/x" gives "tree/x", which matches no route.
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  size_t i = prefix.size();
  const size_t start = i;
  int value = 0;
  while (i < path.size() && path[i] >= '0' && path[i] <= '9' && i - start < 6) value = value * 10 + (path[i++] - '0');
  if (i == start || i >= path.size() || path[i] != '/') return false;
  *id = value;
  *action = path.substr(i + 1);
  return true;
}
bool CameraPath(const std::string& path, int* id, std::string* action) {
  return NumberedPath(path, "/api/camera/", id, action);
}
bool TerminalPath(const std::string& path, int* id, std::string* action) {
  return NumberedPath(path, "/api/terminal/", id, action);
}

}  // namespace

const Asset* FindAsset(const std::string& name) {
  for (const Asset& asset : Assets()) {
    // Names are compared whole with those of the built-in assets, so a request cannot reach a file
    // on disk.
    if (name == asset.name) return &asset;
  }
  return nullptr;
}

// The server sends nosniff with these replies, so the browser goes by this type: a script whose
// ending is not listed here would be sent as octet-stream and not run.
const char* ContentType(const std::string& name) {
  const auto ends = [&](const char* ext) {
    const size_t n = std::strlen(ext);
    return name.size() >= n && name.compare(name.size() - n, n, ext) == 0;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

Routes::Routes(const Gate& gate, Station& station, std::string uploads)
    : m_gate(gate), m_station(station), m_uploads(std::move(uploads)) {}

// Decided from method and path alone, before the body arrives. Unknown POST paths also get the
// JSON limit, and Handle answers them with 404 afterwards.
uint64_t Routes::BodyLimit(const std::string& method, const std::string& path) const {
  if (method != "POST") return 0;
  int id = 0;
  std::string action;
  if (CameraPath(path, &id, &action)) {
    if (action == "upgrade") return kFirmwareLimit;
    if (action == "load" || action == "compare") return kConfigLimit;
  }
  return kJsonLimit;
}

std::string Routes::UploadFile(const std::string& path) {
  int id = 0;
  std::string action;
  // Only the upgrade goes to disk; "" makes the server keep the body in memory, where Handle finds
  // it in request.body.
  if (!CameraPath(path, &id, &action) || action != "upgrade") return "";
  // The server names the file; nothing a request sends becomes part of a path.
  return (std::filesystem::path(m_uploads) / ("upgrade-" + std::to_string(m_nextUpload++) + ".bin")).string();
}

void Routes::Page(Respond& respond) const {
  const Asset* page = FindAsset("index.html");
  // A copy, because the token is written into it and the built-in asset has to keep its marker for
  // the next request.
  std::string html(reinterpret_cast<const char*>(page->data), page->size);
  // The page repeats the token in the header of its changes; the cookie alone is not enough.
  const std::string marker = "{{TOKEN}}";
  const size_t at = html.find(marker);
  if (at != std::string::npos) html.replace(at, marker.size(), m_gate.Token());
  Reply reply;
  reply.type = ContentType("index.html");
  reply.body = std::move(html);
  respond(std::move(reply));
}

void Routes::Handle(Request request, Respond respond) {
  const std::string& path = request.path;
  const bool post = request.method == "POST";
  if (!post && path == "/") return Page(respond);
  if (!post && path.compare(0, 8, "/assets/") == 0) {
    const std::string name = path.substr(8);
    // index.html is withheld here, since this path would send it with the token marker unfilled;
    // Page is the way to get it.
    const Asset* asset = name == "index.html" ? nullptr : FindAsset(name);
    if (asset == nullptr) return respond(TextReply(404, "no such page"));
    Reply reply;
    reply.type = ContentType(name);
    reply.body.assign(reinterpret_cast<const char*>(asset->data), asset->size);
    return respond(std::move(reply));
  }
  if (!post && path == "/api/state") return respond(JsonReply(m_station.State()));

  json body = json::object();
  // Load and compare carry the text of a configuration, not JSON, so they are left unparsed. An
  // upgrade's body is empty here, as it went to a file.
  if (post && !request.body.empty() && path.find("/load") == std::string::npos &&
      path.find("/compare") == std::string::npos) {
    // With exceptions turned off, a syntax error gives a discarded value, which is answered with
    // 400.
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return respond(TextReply(400, "the body is no JSON object"));
  }
  // Copies respond, since the station may call this after Handle has returned.
  const auto done = [respond](json j) { respond(JsonReply(j)); };
  if (post && path == "/api/discover") return m_station.Discover(body.value("everyRate", false), done);
  if (post && path == "/api/open") return m_station.Open(Text(body, "port"), done);
  if (post && path == "/api/close") {
    const auto it = body.find("camera");
    if (it == body.end() || !it->is_number_integer()) return respond(TextReply(400, "which camera?"));
    return m_station.Close(it->get<int>(), done);
  }
  if (!post && path == "/api/ports") return m_station.Ports(done);
  if (post && path == "/api/terminal/open") {
    const auto baud = body.find("baud");
    // The rate must be a JSON number: 115200 is looked up, while the text "115200" gives 0 and is
    // refused like a rate the interface does not have.
    const uint32_t bit = baud != body.end() && baud->is_number_unsigned() ? cli::BaudBitOfRate(baud->get<uint32_t>()) : 0;
    if (bit == 0) return respond(TextReply(400, "the terminal needs a baud rate of the interface (9600 to 921600)"));
    return m_station.OpenTerminal(Text(body, "port"), bit, done);
  }
  int id = 0;
  std::string action;
  if (TerminalPath(path, &id, &action)) {
    if (!post) return respond(TextReply(405, "POST it"));
    // Handled before the lookup, so the station itself answers for a terminal that is not open.
    if (action == "close") return m_station.CloseTerminal(id, done);
    const std::shared_ptr<TerminalSession> terminal = m_station.FindTerminal(id);
    if (!terminal) return respond(JsonReply({{"ok", false}, {"error", "terminal " + std::to_string(id) + " is not open"}}, 404));
    if (action == "send") {
      const std::string eol = Text(body, "eol");
      // A missing or unknown eol ends the line with a carriage return; only "none" sends the text
      // bare.
      const std::string ending = eol == "lf" ? "\n" : eol == "crlf" ? "\r\n" : eol == "none" ? "" : "\r";
      TerminalSession* t = terminal.get();
      // The ending is added after Unescape, so escapes are resolved in the typed text only. The
      // bytes are built here, on the server's thread, and only the sending runs on the terminal's.
      return t->Post([t, respond, bytes = Unescape(Text(body, "text")) + ending] { respond(JsonReply(t->Send(bytes))); });
    }
    return respond(TextReply(404, "no such request"));
  }
  if (CameraPath(path, &id, &action)) {
    return CameraRoute(id, action, request, respond);
  }
  respond(TextReply(404, "no such request"));
}

void Routes::CameraRoute(int id, const std::string& action, Request& request, Respond& respond) {
  const bool post = request.method == "POST";
  // These three only read and may be fetched with GET; other camera actions need POST, and with it
  // the Gate's token header.
  if (!post && action != "tree" && action != "config" && action != "progress") {
    return respond(TextReply(405, "this request changes the camera: POST it"));
  }
  const std::shared_ptr<CameraWorker> camera = m_station.Find(id);
  if (!camera) {
    // The server gave up the uploaded file when it called Handle, so it has to be removed here.
    if (!request.file.empty()) {
      std::error_code ignored;
      std::filesystem::remove(request.file, ignored);
    }
    return respond(JsonReply({{"ok", false}, {"error", "camera " + std::to_string(id) + " is not open"}}, 404));
  }
  CameraWorker* c = camera.get();
  // Answered here: the camera's thread is busy with the connect they are about.
  if (!post && action == "progress") return respond(JsonReply(c->ConnectProgress()));
  // Not posted either: behind the running connect in the camera's queue, it would come too late to
  // stop it.
  if (post && action == "cancel-connect") return respond(JsonReply(c->CancelConnect()));
  // The task uses the plain pointer. The worker's thread is its last member and is stopped before
  // the others are destroyed.
  if (!post && action == "tree") return c->Post([c, respond] { respond(JsonReply(c->Tree())); });
  if (!post && action == "config") {
    return c->Post([c, respond] {
      std::string text;
      const json result = c->Save(&text);
      if (!result.value("ok", false)) return respond(JsonReply(result, 500));
      Reply reply;
      reply.type = "text/plain; charset=utf-8";
      std::string serial;
      // The serial goes into a quoted header value and a file name, so only letters, digits, '-'
      // and '_' are kept: "AB 12/3" becomes "AB123". If nothing is left, the file is called
      // camera.txt.
      for (const char ch : std::string(cli::FieldText(c->Info().chSerialNumber))) {
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '_') serial += ch;
      }
      reply.headers = {{"Content-Disposition", "attachment; filename=\"" + (serial.empty() ? "camera" : serial) + ".txt\""}};
      reply.body = std::move(text);
      respond(std::move(reply));
    });
  }
  if (!post) return respond(TextReply(405, "this request changes the camera: POST it"));
  if (action == "load") {
    // The body can be large, so it is moved into the task. The file name comes from the query,
    // because the body is the configuration itself.
    return c->Post([c, respond, text = std::move(request.body), name = QueryValue(request.target, "file")] {
      respond(JsonReply(c->Load(text, name)));
    });
  }
  if (action == "compare") {
    return c->Post([c, respond, text = std::move(request.body)] { respond(JsonReply(c->Compare(text))); });
  }
  if (action == "upgrade") {
    if (request.file.empty() || request.fileSize == 0) return respond(TextReply(400, "no firmware file in the request"));
    // Upgrading reads an atomic, so it can be asked from this thread and the page gets its 409
    // without waiting for the camera's queue.
    if (c->Upgrading()) {
      std::error_code ignored;
      std::filesystem::remove(request.file, ignored);
      return respond(JsonReply({{"ok", false}, {"error", "an upgrade of this camera is running"}}, 409));
    }
    // From here the file belongs to StartUpgrade, which removes it when the upgrade ends.
    return c->Post([c, respond, file = request.file, size = request.fileSize, name = QueryValue(request.target, "file")] {
      respond(JsonReply(c->StartUpgrade(file, size, name)));
    });
  }
  if (action == "cancel-upgrade") return c->Post([c, respond] { respond(JsonReply(c->CancelUpgrade())); });
  json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return respond(TextReply(400, "the body is no JSON object"));
  const std::string name = Text(body, "name");
  if (action == "refresh") {
    return c->Post([c, respond, names = Names(body, "names")] { respond(JsonReply(c->Refresh(names))); });
  }
  if (action == "set") {
    const auto it = body.find("value");
    // The value has to be text even for a numeric feature: "5" is accepted, a bare 5 is refused.
    if (name.empty() || it == body.end() || !it->is_string()) return respond(TextReply(400, "set needs a name and a value text"));
    return c->Post([c, respond, name, value = it->get<std::string>(), shown = Names(body, "shown")] {
      respond(JsonReply(c->Set(name, value, shown)));
    });
  }
  if (action == "execute") {
    if (name.empty()) return respond(TextReply(400, "execute needs a name"));
    return c->Post([c, respond, name, shown = Names(body, "shown")] { respond(JsonReply(c->Execute(name, shown))); });
  }
  if (action == "watch") {
    const auto period = body.find("period");
    // A missing period, or one that is not an integer, counts as 0, with which Watch falls back to
    // its own polling times.
    const int64_t periodMs = period != body.end() && period->is_number_integer() ? period->get<int64_t>() : 0;
    return c->Post([c, respond, shown = Names(body, "shown"), charted = Names(body, "charted"), periodMs] {
      c->Watch(shown, charted, periodMs);
      respond(JsonReply({{"ok", true}}));
    });
  }
  respond(TextReply(404, "no such request"));
}

}  // namespace brindle::studio
