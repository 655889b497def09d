/*
 * Plays the serial lines of a frame grabber and the cameras behind them without a thread. Write
 * gives the host's bytes to the responder and queues the answers with an arrival time per byte;
 * Read, Available and Flush take only bytes whose time has come. These four first call Advance, so
 * baud changes, the stop timer and control files take effect inside the next call. Grabber owns
 * the ports and rebuilds them when the settings text has changed and no port is open. Its lock
 * guards the list, while each port has a lock for its own state.
 */
#include "VirtualGrabber.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "GenICam/GenCP/Registers.h"
#include "LibraryName.h"
#include "Platform/Environment.h"
#include "Platform/FileSystem.h"

namespace brindle::clsercamsim {

namespace {

// Also limits how long a waiting Read sleeps when there is a control directory.
constexpr auto kControlPoll = std::chrono::milliseconds(20);

}  // namespace

VirtualPort::VirtualPort(unsigned index, std::unique_ptr<camsim::Options> options)
    : m_index(index), m_options(std::move(options)) {
  m_label = "clsercamsim port " + std::to_string(index);
  // Without options the model and responder stay null, which the other methods test for before
  // they use them.
  if (!m_options) {
    m_label += " (nothing connected)";
    return;
  }
  m_model = std::make_unique<camsim::DeviceModel>(m_options->device);
  m_responder = std::make_unique<camsim::Responder>(*m_model, m_options->faults);
  m_lineBaud = m_model->CurrentBaud();
  m_label += " (" + m_options->device.model + " " + m_options->device.serial + ")";
}

// Resets the host's side only. The camera keeps its line rate and plugged state from the previous
// session, so after a baud change a reopened port may not be heard until the host sets the
// matching rate.
bool VirtualPort::Open() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_open) return false;
  m_open = true;
  m_hostBaud = 0x01;  // a grabber's port starts at the Camera Link start rate
  m_toHost.clear();
  // m_stopAt is not cleared when the timer fires or is cancelled, so the timer is armed at most
  // once in the life of the port and reopening does not start it again.
  if (m_options && m_options->stopAfterMs && !m_stopTimerArmed && m_stopAt == Clock::time_point{}) {
    // The camera was powered when the port was first opened.
    m_stopTimerArmed = true;
    m_stopAt = Clock::now() + std::chrono::milliseconds(m_options->stopAfterMs);
  }
  return true;
}

void VirtualPort::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_open = false;
  m_toHost.clear();
}

bool VirtualPort::IsOpen() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_open;
}

// At 9600 a byte takes 10,000,000,000 / 9600 = 1,041,666 ns, about 1.04 ms. A rate of 0 falls back
// to 9600, which avoids a division by zero.
VirtualPort::Clock::duration VirtualPort::ByteTime() const {
  const uint32_t bps = gencp::BaudBitsPerSecond(m_lineBaud);
  // Ten bit times per byte: start, eight data, stop.
  return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / (bps ? bps : 9600)));
}

// Arrival times in the queue do not decrease, so removing from the back can stop at the first byte
// that has arrived; those bytes stay readable. Baud switches not yet due are dropped and the line
// keeps its rate.
void VirtualPort::Unplug(Clock::time_point now) {
  m_responder->SetAnswering(false);
  // What was still on its way through the cable does not arrive.
  while (!m_toHost.empty() && m_toHost.back().at > now) m_toHost.pop_back();
  m_switches.clear();
}

void VirtualPort::PollControls(Clock::time_point now, bool always) {
  if (!m_responder) return;
  // Checked ahead of the poll limit below, so the timer does not wait for the next look at the
  // control directory.
  if (m_stopTimerArmed && now >= m_stopAt) {
    m_stopTimerArmed = false;
    Unplug(now);
  }
  if (m_options->controlDir.empty() || (!always && now < m_nextControlPoll)) return;
  m_nextControlPoll = now + kControlPoll;
  // Files in the control directory act once and are removed, which tells the host they took effect.
  for (const char* name : {"unplug", "stop", "replug"}) {
    const std::string path = m_options->controlDir + "/" + name;
    if (!platform::PathExists(path.c_str())) continue;
    if (std::string(name) == "replug") {
      m_stopTimerArmed = false;
      m_responder->SetAnswering(true);
    } else {
      Unplug(now);
    }
    platform::RemoveFile(path.c_str());
  }
}

void VirtualPort::Advance(Clock::time_point now, bool pollAlways) {
  // Switches that are due go first, because an unplug found by PollControls clears the queue and
  // would lose them.
  while (!m_switches.empty() && m_switches.front().at <= now) {
    m_lineBaud = m_switches.front().baud;
    m_switches.pop_front();
  }
  PollControls(now, pollAlways);
}

int VirtualPort::Write(const uint8_t* data, unsigned long* size) {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto now = Clock::now();
  // Every command sees the cable as it is now.
  Advance(now, true);
  // Nothing connected, an unplugged camera, or a camera listening at another rate: the bytes
  // leave the grabber and nobody hears them.
  if (!m_responder || !m_responder->Answering() || m_hostBaud != m_lineBaud || *size == 0) return kOk;
  Clock::time_point heard = now;
  // Bytes sent while earlier ones are still on the line wait behind them. At 9600, 20 bytes on an
  // idle line are heard after about 20.8 ms, and 20 more written at once after about 41.7 ms.
  if (m_options->lineRate) {
    m_inputClock = std::max(m_inputClock, now) + ByteTime() * static_cast<long>(*size);
    heard = m_inputClock;
  }
  std::vector<camsim::Output> outputs;
  m_responder->OnInput(data, *size, outputs);
  // The responder has already handled the input; only the times are delayed. An answer starts
  // neither before its command was heard nor before the previous answer has left.
  Clock::time_point t = std::max(heard, m_lineFree);
  for (const camsim::Output& o : outputs) {
    t += std::chrono::milliseconds(o.delayMs);
    for (uint8_t b : o.bytes) {
      if (m_options->lineRate) t += ByteTime();
      m_toHost.push_back({t, b});
    }
    // Stamped with the time of the output's last byte, so the acknowledge still leaves at the old
    // rate and a later Advance changes the line.
    if (o.baudAfter) m_switches.push_back({t, o.baudAfter});
  }
  m_lineFree = t;
  m_arrived.notify_all();
  return kOk;
}

// Bytes taken before a timeout are not put back: with 10 wanted and 4 arrived by the deadline, the
// result is kTimeout with *size 4. A timeout of 0 returns what is there.
int VirtualPort::Read(uint8_t* buffer, unsigned long* size, unsigned long timeoutMs) {
  std::unique_lock<std::mutex> lock(m_lock);
  const unsigned long want = *size;
  unsigned long got = 0;
  auto now = Clock::now();
  const auto deadline = now + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Advance(now);
    while (got < want && !m_toHost.empty() && m_toHost.front().at <= now) {
      buffer[got++] = m_toHost.front().value;
      m_toHost.pop_front();
    }
    if (got == want) break;
    if (now >= deadline) {
      *size = got;
      return kTimeout;
    }
    // Sleeps until the earliest event that could change something. The wait releases the lock, so
    // Write can run in another thread and wake this one; after a wakeup for no reason the loop
    // just looks again.
    auto wake = deadline;
    if (!m_toHost.empty()) wake = std::min(wake, m_toHost.front().at);
    if (m_stopTimerArmed) wake = std::min(wake, m_stopAt);
    if (m_options && !m_options->controlDir.empty()) wake = std::min(wake, now + kControlPoll);
    m_arrived.wait_until(lock, wake);
    now = Clock::now();
  }
  *size = got;
  return kOk;
}

unsigned VirtualPort::Available() {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto now = Clock::now();
  Advance(now);
  unsigned n = 0;
  for (const Byte& b : m_toHost) {
    if (b.at > now) break;
    ++n;
  }
  return n;
}

void VirtualPort::Flush() {
  std::lock_guard<std::mutex> lock(m_lock);
  const auto now = Clock::now();
  Advance(now);
  while (!m_toHost.empty() && m_toHost.front().at <= now) m_toHost.pop_front();
}

int VirtualPort::SetBaudRate(unsigned bit) {
  // Exactly one bit must be set: 0x03 & 0x02 is not 0 and is refused, 0x08 & 0x07 is 0 and passes.
  // The camera is not told of the change; Write compares the two rates.
  if (gencp::BaudBitsPerSecond(bit) == 0 || (bit & (bit - 1)) != 0) return kBaudRateNotSupported;
  std::lock_guard<std::mutex> lock(m_lock);
  m_hostBaud = bit;
  return kOk;
}

Grabber& Grabber::Instance() {
  static Grabber grabber;
  return grabber;
}

// Quotes may start inside a word and are dropped: the text a "b c"d "" gives the three words a, b
// cd and an empty one. A quote left open runs to the end of the text.
std::vector<std::string> Grabber::Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

bool Grabber::Build(const std::vector<std::string>& ports, std::vector<std::unique_ptr<VirtualPort>>& out,
                    std::string& error) {
  out.clear();
  for (const std::string& text : ports) {
    std::vector<std::string> words = Words(text);
    const unsigned index = static_cast<unsigned>(out.size());
    if (words.size() == 1 && words[0] == "none") {
      out.push_back(std::make_unique<VirtualPort>(index, nullptr));
      continue;
    }
    if (!words.empty() && words[0] == "camera") words.erase(words.begin());
    auto options = std::make_unique<camsim::Options>();
    std::string why;
    if (!camsim::ParseOptions(words, *options, why)) {
      error = "port " + std::to_string(index) + ": " + why;
      out.clear();
      return false;
    }
    out.push_back(std::make_unique<VirtualPort>(index, std::move(options)));
  }
  return true;
}

namespace {

// "BRINDLE_<STEM>_" when a copy of the library under another name has settings of its own, else
// "BRINDLE_CLSERCAMSIM_".
std::string SettingsPrefix() {
  std::string stem = LibraryStem();
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char value[8];
  const std::string own = "BRINDLE_" + stem + "_";
  if (!stem.empty() && (platform::GetEnv((own + "CONFIG").c_str(), value, sizeof value) ||
                        platform::GetEnv((own + "PORTS").c_str(), value, sizeof value)))
    return own;
  return "BRINDLE_CLSERCAMSIM_";
}

bool GetSetting(const std::string& prefix, const char* what, char* value, size_t size) {
  return platform::GetEnv((prefix + what).c_str(), value, size);
}

}  // namespace

void Grabber::Refresh() {
  std::vector<std::string> ports;
  std::string source;
  char value[4096] = {};
  const std::string prefix = SettingsPrefix();
  if (GetSetting(prefix, "CONFIG", value, sizeof value) && value[0]) {
    source = std::string("file ") + value + "\n";
    // A regular file only: a FIFO named here must not block the grabber's listing.
    FILE* in = platform::OpenFile(value, "rb");
    if (in == nullptr) {
      source += "(unreadable)";
    } else {
      std::string text;
      char chunk[4096];
      for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) text.append(chunk, n);
      std::fclose(in);
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        source += line + "\n";
        const auto b = line.find_first_not_of(" \t\r");
        // Skipped lines do not take a port number, but they are part of the source text, so
        // editing a comment also rebuilds the ports.
        if (b == std::string::npos || line[b] == '#') continue;
        ports.push_back(line);
      }
    }
  } else if (GetSetting(prefix, "PORTS", value, sizeof value)) {
    source = std::string("list ") + value;
    std::stringstream list(value);
    std::string item;
    while (std::getline(list, item, ';'))
      if (item.find_first_not_of(" \t\r\n") != std::string::npos) ports.push_back(item);
  } else {
    source = "default";
    ports.push_back("camera");
  }
  if (m_loaded && source == m_source) return;
  // Returns before m_source is updated, so the change is found again at a later call once the
  // ports are closed. The port locks are taken inside the grabber's lock; port methods must not
  // take them the other way round.
  for (const auto& p : m_ports)
    if (p->IsOpen()) return;  // the cameras in use stay as they are
  // Recorded before building, so a bad configuration is reported once and not tried again until
  // its text changes.
  m_source = source;
  m_loaded = true;
  std::string error;
  if (!Build(ports, m_ports, error)) std::fprintf(stderr, "clsercamsim: %s; no ports\n", error.c_str());
}

unsigned Grabber::PortCount() {
  std::lock_guard<std::mutex> lock(m_lock);
  Refresh();
  return static_cast<unsigned>(m_ports.size());
}

VirtualPort* Grabber::Port(unsigned long index) {
  std::lock_guard<std::mutex> lock(m_lock);
  Refresh();
  return index < m_ports.size() ? m_ports[index].get() : nullptr;
}

// Compares addresses without following the host's pointer, and does not refresh, so looking up a
// reference cannot replace the ports.
VirtualPort* Grabber::FromReference(void* reference) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const auto& p : m_ports)
    if (p.get() == reference) return p.get();
  return nullptr;
}

}  // namespace brindle::clsercamsim
