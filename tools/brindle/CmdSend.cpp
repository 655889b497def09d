// send: scripted exchanges over a raw serial session, for cameras with ASCII command sets. Each
// exchange writes a text (C escapes understood) and reads the answer until the expected text or
// the time-out.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "Output.h"
#include "SerialText.h"
#include "Status.h"
#include "System.h"

namespace brindle::cli {

namespace {

// Quiet time that ends an answer when no expected text is given.
constexpr uint32_t kQuietMs = 100;

// One step of a session: write a text, then read its answer. Texts keep their written form so that
// messages can quote them as the user typed them; Bytes turns them into what goes over the line.
struct Exchange {
  std::string send;    // as written, escapes not yet applied; empty: send nothing
  std::string expect;  // likewise; empty: read until the line is quiet
  uint32_t timeoutMs = 1000;
  int line = 0;  // of the script, 0 for the command line
  // Kept apart from the line of the send, so that a message about the expected text points at its
  // own script line.
  int expectLine = 0;
};

struct SendOptions {
  std::vector<std::string> texts;
  std::string expect;
  int64_t timeoutMs = 1000;
  std::string file;
};

// Applies the escapes, or throws a usage error quoting the text. RunSend calls it once for
// checking, ignoring the result, and again when the bytes are needed. A line of 0 leaves the
// location out of the message.
std::string Bytes(const std::string& text, const char* what, int line) {
  std::string bytes, why;
  if (!Unescape(text, bytes, why)) {
    const std::string where = line > 0 ? "line " + std::to_string(line) + ": " : "";
    throw Failure(kExitUsage, where + "bad " + what + " text \"" + Printable(text) + "\": " + why);
  }
  return bytes;
}

// Script lines: "send TEXT", "expect TEXT" (belongs to the send before it), "timeout MS", blank
// lines and "# comments".
std::vector<Exchange> ReadScript(const std::string& path, uint32_t timeoutMs) {
  // Declared at function level because the stream pointer below may refer to it for the whole of
  // the parsing.
  std::istringstream file;
  std::istream* in = &std::cin;
  if (path != "-") {
    // Through the regular-file rule: a FIFO named as the script is refused, not waited on.
    std::string why;
    std::FILE* f = OpenRegularFile(path, "rb", &why);
    if (f == nullptr) throw Failure(kExitFailed, "cannot read the script " + path + ": " + why);
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
    std::fclose(f);
    file.str(bytes);
    in = &file;
  }
  std::vector<Exchange> script;
  std::string text;
  bool open = false;  // the last exchange has a send and no expect yet
  // Blank lines and comments are counted too, so the numbers in messages match those in an editor.
  for (int number = 1; std::getline(*in, text); ++number) {
    // Removes the carriage return of files with Windows line ends. One that is to be sent has to
    // be written as an escape.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos || text[start] == '#') continue;
    const size_t space = text.find(' ', start);
    const std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
    // Only the one space after the word is removed. Further spaces belong to the text, so two
    // spaces before A send a space and then A.
    const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    if (word == "send") {
      script.push_back(Exchange{rest, "", timeoutMs, number, number});
      open = true;
    } else if (word == "expect") {
      // An empty text would mean reading until the line is quiet, so it is refused here.
      if (rest.empty()) throw Failure(kExitUsage, "line " + std::to_string(number) + ": expect needs a text");
      // Without an open send, this makes an exchange that writes nothing and only reads. The lines
      // send A, expect B, expect C thus give two exchanges, the second waiting for C alone.
      if (!open) script.push_back(Exchange{"", "", timeoutMs, number, number});
      script.back().expect = rest;
      script.back().expectLine = number;
      open = false;
    } else if (word == "timeout") {
      uint64_t ms = 0;
      if (!ParseNumber(rest, BRINDLE_SERIAL_MAX_TIMEOUT_MS, &ms))
        throw Failure(kExitUsage, "line " + std::to_string(number) + ": timeout takes 0 to 60000 ms");
      timeoutMs = static_cast<uint32_t>(ms);
      // The new value holds for later exchanges and also for a send still waiting for its expect.
      // With send A, timeout 5000, expect OK, the answer to A may take 5000 ms; placed after the
      // expect, the timeout leaves A unchanged.
      if (open) script.back().timeoutMs = timeoutMs;
    } else {
      throw Failure(kExitUsage, "line " + std::to_string(number) + ": unknown word " + Printable(word) +
                                    " (send, expect, timeout or # comment)");
    }
  }
  // The loop ends in the same way at the end of input and on a read error; only the latter sets
  // this flag.
  if (in->bad()) throw Failure(kExitFailed, "cannot read the script " + path);
  return script;
}

// Called once for each exchange, so JSON output is a series of objects, not one array. Output is
// flushed every time, which lets a reader follow a long script as it runs.
void Print(const Options& options, const Exchange& e, const std::string& answer, bool found, int64_t ms) {
  if (options.json) {
    Json json;
    json.BeginObject().Field("sent", Bytes(e.send, "send", e.line));
    if (!e.expect.empty()) json.Field("expect", Bytes(e.expect, "expect", e.expectLine)).FieldBool("found", found);
    json.Field("answer", answer).Field("ms", ms).EndObject().Print();
    std::fflush(stdout);
    return;
  }
  std::string shown = Escape(answer, true);
  // Ends the answer with a newline if it has none, so the next one starts on its own line. An
  // empty answer prints nothing.
  if (!shown.empty() && shown.back() != '\n') shown.push_back('\n');
  std::fputs(shown.c_str(), stdout);
  std::fflush(stdout);
}

// Both input forms become one list of exchanges, which then run in order over a single open port.
// The first expected text that does not come ends the run, and later exchanges are not sent.
int RunSend(const Options& options, const SendOptions& send) {
  // The two are equal when both or neither are given, and both cases are errors.
  if (send.file.empty() == send.texts.empty())
    throw Failure(kExitUsage, send.file.empty() ? "give a TEXT to send or --file SCRIPT" : "give TEXT or --file, not both");
  const uint32_t timeoutMs = static_cast<uint32_t>(send.timeoutMs);
  std::vector<Exchange> exchanges;
  if (!send.file.empty()) {
    exchanges = ReadScript(send.file, timeoutMs);
  } else {
    // Every text from the command line gets the same expected text and time-out.
    for (const std::string& text : send.texts) exchanges.push_back(Exchange{text, send.expect, timeoutMs, 0, 0});
  }
  for (const Exchange& e : exchanges) {  // every text is checked before the first is sent
    Bytes(e.send, "send", e.line);
    Bytes(e.expect, "expect", e.expectLine);
  }
  // Opened only after all texts have passed, so a typing error late in a script is found before
  // the port is touched.
  SerialPort port(options);
  for (const Exchange& e : exchanges) {
    const std::string expected = Bytes(e.expect, "expect", e.expectLine);
    // Taken before the write, so the reported time includes sending. The steady clock does not
    // jump when the system time is changed.
    const auto start = std::chrono::steady_clock::now();
    port.Write(Bytes(e.send, "send", e.line));
    bool found = false;
    const std::string answer = port.ReadAnswer(expected, e.timeoutMs, kQuietMs, found);
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Print(options, e, answer, found, ms);
    // Comes after Print, so whatever did arrive is shown before the failure is thrown.
    if (!expected.empty() && !found) {
      const std::string where = e.expectLine > 0 ? "line " + std::to_string(e.expectLine) + ": " : "";
      throw Failure(kExitNotExpected, where + "\"" + Printable(e.expect) + "\" did not come within " +
                                          std::to_string(e.timeoutMs) + " ms after \"" + Printable(e.send) +
                                          "\" (" + std::to_string(answer.size()) + " bytes came)");
    }
  }
  return kExitOk;
}

const CommandFile kCommands(70, [](CommandTable& table) {
  const Options& options = table.Opts();
  // Holds the parsed options for the callback, which runs later and keeps them alive through its
  // copy of the pointer.
  auto send = std::make_shared<SendOptions>();
  CLI::App* command = table.Add(
      "send",
      "Send texts over the raw serial line (C escapes such as \\r and \\x1b) and print each answer; "
      "for cameras with ASCII command sets",
      [&options, send] { return RunSend(options, *send); });
  command->add_option("text", send->texts, "Texts to send, one exchange each");
  command->add_option("--expect", send->expect,
                      "Read each answer until this text (escapes too); exit 7 when it does not come");
  // This range is what allows RunSend to cast the value to 32 bits without a check of its own.
  command->add_option("--timeout", send->timeoutMs, "Time each answer may take, ms (default 1000)")
      ->check(CLI::Range(int64_t{0}, int64_t{BRINDLE_SERIAL_MAX_TIMEOUT_MS}));
  command->add_option("--file", send->file,
                      "Run a script instead: lines 'send TEXT', 'expect TEXT', 'timeout MS', '# comment' (- : stdin)");
  command->footer(std::string("Without --expect an answer ends when the line is quiet for 100 ms. --baud RATE opens "
                              "the port at that rate (default 9600). Exit 7: the expected text did not come.\n\n") +
                  SharedFooter());
});

}  // namespace

}  // namespace brindle::cli
