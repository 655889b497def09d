// terminal: an interactive line terminal over a raw serial session. The camera's output scrolls
// above the line being typed; the line has editing and a history; non-printing bytes show as
// escapes (\r, \x1B) or, with --hex, every chunk as hex bytes.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Commands.h"
#include "Keyboard.h"
#include "Output.h"
#include "SerialText.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

constexpr char kQuitKey = 0x1D;  // Ctrl-]
constexpr size_t kHistory = 200;
// After the input has ended (a pipe), answers still arriving are shown until the line is quiet.
constexpr uint32_t kDrainQuietMs = 1000;

struct TerminalOptions {
  std::string eol = "cr";
  bool hex = false;
  bool echo = false;
};

// The line being typed: insert and delete at the cursor, Home/End, history with Up/Down.
class LineEditor {
 public:
  enum class Event { kNone, kLine, kQuit };

  Event Feed(char c, std::string& line) {
    if (!m_escape.empty()) return Escape(c);
    switch (c) {
      case kQuitKey: return Event::kQuit;
      case '\x1b': m_escape.push_back(c); return Event::kNone;
      case '\r': case '\n':
        line = m_text;
        if (!m_text.empty() && (m_history.empty() || m_history.back() != m_text)) m_history.push_back(m_text);
        if (m_history.size() > kHistory) m_history.erase(m_history.begin());
        m_recall = m_history.size();
        m_text.clear();
        m_cursor = 0;
        return Event::kLine;
      case 0x7F: case '\b':
        if (m_cursor > 0) m_text.erase(--m_cursor, 1);
        return Event::kNone;
      case 0x01: m_cursor = 0; return Event::kNone;              // Ctrl-A
      case 0x05: m_cursor = m_text.size(); return Event::kNone;  // Ctrl-E
      case 0x03: case 0x15:                                      // Ctrl-C, Ctrl-U
        m_text.clear();
        m_cursor = 0;
        return Event::kNone;
      default:
        if (static_cast<unsigned char>(c) >= 0x20) m_text.insert(m_cursor++, 1, c);
        return Event::kNone;
    }
  }
  const std::string& Text() const { return m_text; }
  size_t Cursor() const { return m_cursor; }

 private:
  // ESC [ ... final, ESC O final: arrows, Home, End, Delete.
  Event Escape(char c) {
    m_escape.push_back(c);
    if (m_escape.size() == 2) {
      if (c != '[' && c != 'O') m_escape.clear();
      return Event::kNone;
    }
    if (c < 0x40 || c > 0x7E) {
      if (m_escape.size() > 8) m_escape.clear();
      return Event::kNone;
    }
    const std::string seq = m_escape.substr(2);
    m_escape.clear();
    if (seq == "D" && m_cursor > 0) --m_cursor;
    else if (seq == "C" && m_cursor < m_text.size()) ++m_cursor;
    else if (seq == "H" || seq == "1~") m_cursor = 0;
    else if (seq == "F" || seq == "4~") m_cursor = m_text.size();
    else if (seq == "3~" && m_cursor < m_text.size()) m_text.erase(m_cursor, 1);
    else if (seq == "A" && m_recall > 0) Recall(m_recall - 1);
    else if (seq == "B" && m_recall < m_history.size()) Recall(m_recall + 1);
    return Event::kNone;
  }
  void Recall(size_t at) {
    if (m_recall == m_history.size()) m_draft = m_text;
    m_recall = at;
    m_text = at < m_history.size() ? m_history[at] : m_draft;
    m_cursor = m_text.size();
  }

  std::string m_text;
  size_t m_cursor = 0;
  std::vector<std::string> m_history;
  size_t m_recall = 0;  // the history entry shown; m_history.size(): the line being typed
  std::string m_draft;
  std::string m_escape;
};

// The camera's output and the input line on one terminal.
class Screen {
 public:
  Screen(bool interactive, bool hex) : m_bInteractive(interactive), m_bHex(hex) {}

  void Incoming(const std::string& bytes) {
    if (bytes.empty()) return;
    if (m_bHex) {
      std::string line = "<<";
      char hex[4];
      for (unsigned char c : bytes) {
        std::snprintf(hex, sizeof hex, " %02X", c);
        line += hex;
      }
      Note(line + "   " + Escape(bytes));
      return;
    }
    std::string text;
    for (char c : bytes) {
      // CR LF, LF and CR each end a line, also when a CR LF is split between two reads.
      if (c == '\n' && m_bAfterCr) {
        m_bAfterCr = false;
        continue;
      }
      m_bAfterCr = c == '\r';
      text += c == '\r' || c == '\n' ? std::string("\n") : Escape(std::string(1, c));
    }
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
      Line(m_strPartial + text.substr(start, nl - start));
      m_strPartial.clear();
      start = nl + 1;
    }
    m_strPartial += text.substr(start);
    if (!m_bInteractive && !m_strPartial.empty()) {
      // Nothing is redrawn: show the unfinished line now, it stays where it is.
      std::fputs(m_strPartial.c_str(), stdout);
      m_strPartial.clear();
      m_bMidLine = true;
      std::fflush(stdout);
    }
  }

  // A line of the tool's own (what was sent, a refused escape).
  void Note(const std::string& line) {
    if (m_bMidLine) std::fputc('\n', stdout);
    Line(line);
  }

  // Enter: the row as typed (after the camera's prompt) stays in the scrollback.
  void Commit(const std::string& typed) {
    if (!m_bInteractive) return;
    Line(m_strPartial + typed);
    m_strPartial.clear();
  }

  // The last line ends before the tool does.
  void Finish() {
    if (m_bInteractive) std::fputs("\r\x1b[K", stdout);
    else if (m_bMidLine) std::fputc('\n', stdout);
    m_bMidLine = false;
    std::fflush(stdout);
  }

  void Draw(const LineEditor& editor) {
    if (!m_bInteractive) return;
    const int columns = TerminalColumns(stdout) > 1 ? TerminalColumns(stdout) : 80;
    const std::string all = m_strPartial + editor.Text();
    const size_t cursor = m_strPartial.size() + editor.Cursor();
    // One row: what does not fit scrolls sideways, the cursor always in view.
    const size_t room = static_cast<size_t>(columns - 1);
    const size_t from = cursor > room ? cursor - room : 0;
    const std::string shown = all.substr(from, room);
    std::string out = "\r\x1b[K" + shown;
    const size_t back = from + shown.size() - cursor;
    if (back > 0) out += "\x1b[" + std::to_string(back) + "D";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  void Line(const std::string& line) {
    if (m_bInteractive) std::fputs("\r\x1b[K", stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    m_bMidLine = false;
    std::fflush(stdout);
  }

  bool m_bInteractive;
  bool m_bHex;
  bool m_bAfterCr = false;
  bool m_bMidLine = false;  // not interactive: the last output did not end its line
  std::string m_strPartial;  // the camera's unfinished line, as shown
};

std::string EndOfLine(const std::string& eol) {
  if (eol == "lf") return "\n";
  if (eol == "crlf") return "\r\n";
  return "\r";
}

void SendLine(SerialPort& port, Screen& screen, const TerminalOptions& t, const std::string& line) {
  std::string bytes, why;
  if (!Unescape(line, bytes, why)) {
    screen.Note("(not sent: " + why + ")");
    return;
  }
  bytes += EndOfLine(t.eol);
  port.Write(bytes);
  if (t.echo) screen.Note(">> " + Escape(bytes));
}

int RunTerminal(const Options& options, const TerminalOptions& t) {
  SerialPort port(options);
  InstallInterruptHandler();
  Keyboard keys;
  Screen screen(keys.Raw(), t.hex);
  std::fprintf(stderr, "brindle: %s at %s baud%s\n", port.Name().c_str(), BaudRateText(port.Baud()).c_str(),
               keys.Raw() ? "; Ctrl-] quits" : "");
  LineEditor editor;
  screen.Draw(editor);
  for (;;) {
    if (Interrupted()) return kExitInterrupted;
    std::string input;
    const bool more = keys.Read(input, 10);
    bool changed = !input.empty();
    if (keys.Raw()) {
      for (char c : input) {
        std::string line;
        const LineEditor::Event e = editor.Feed(c, line);
        if (e == LineEditor::Event::kQuit) {
          screen.Finish();
          return kExitOk;
        }
        if (e == LineEditor::Event::kLine) {
          screen.Commit(line);
          SendLine(port, screen, t, line);
        }
      }
    } else if (!input.empty()) {
      input.pop_back();  // the line's '\n'
      if (!input.empty() && input.back() == '\r') input.pop_back();
      if (input.find(kQuitKey) != std::string::npos) {
        screen.Finish();
        return kExitOk;
      }
      SendLine(port, screen, t, input);
    }
    const std::string arrived = port.ReadSome(more ? 10 : kDrainQuietMs);
    screen.Incoming(arrived);
    changed = changed || !arrived.empty();
    if (changed) screen.Draw(editor);
    if (!more && arrived.empty()) {  // input ended and the line went quiet
      screen.Finish();
      return kExitOk;
    }
  }
}

const CommandFile kCommands(71, [](CommandTable& table) {
  const Options& options = table.Opts();
  auto t = std::make_shared<TerminalOptions>();
  CLI::App* command = table.Add("terminal", "Interactive line terminal on the raw serial line (Ctrl-] quits)",
                                [&options, t] { return RunTerminal(options, *t); });
  command->add_option("--eol", t->eol, "What Enter sends after the line: cr (default), lf or crlf")
      ->check(CLI::IsMember({"cr", "lf", "crlf"}));
  command->add_flag("--hex", t->hex, "Show what arrives as hex bytes, chunk by chunk");
  command->add_flag("--echo", t->echo, "Show each line as it was sent, escapes applied");
  command->footer(std::string("Keys: Left/Right, Home/End (Ctrl-A/Ctrl-E), Backspace/Delete, Up/Down for the "
                              "history, Ctrl-U or Ctrl-C clears the line, Ctrl-] quits. C escapes in a line (\\x1b, "
                              "\\t) send those bytes. Arriving control bytes show as escapes (\\x07); line ends "
                              "(CR, LF, CR LF) end lines. --baud RATE opens the port at that rate (default 9600). "
                              "With input from a pipe each line is sent, and the terminal ends once the input has "
                              "ended and the line is quiet.\n\n") +
                  SharedFooter());
});

}  // namespace

}  // namespace brindle::cli
