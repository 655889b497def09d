// A frame grabber that exists only in this process: a number of serial ports, each with a virtual
// camera (the camsim device model and responder) or nothing behind it. The line is emulated
// without threads: answers are queued with the time at which each byte arrives, and a host that
// sends at a rate other than the camera's is not heard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceModel.h"
#include "Options.h"
#include "Platform/SerialPort.h"
#include "Responder.h"

namespace brindle::clsercamsim {

// Camera Link serial results: the numbers the host side uses too.
constexpr int kOk = platform::kSerialOk;
constexpr int kBufferTooSmall = platform::kSerialBufferTooSmall;
constexpr int kPortInUse = platform::kSerialPortInUse;
constexpr int kTimeout = platform::kSerialTimeout;
constexpr int kInvalidIndex = platform::kSerialInvalidIndex;
constexpr int kInvalidReference = platform::kSerialInvalidReference;
constexpr int kErrorNotFound = platform::kSerialErrorNotFound;
constexpr int kBaudRateNotSupported = platform::kSerialBaudRateNotSupported;

class VirtualPort {
 public:
  // options null: nothing is connected to this port.
  VirtualPort(unsigned index, std::unique_ptr<camsim::Options> options);

  unsigned Index() const { return m_index; }
  bool HasCamera() const { return m_options != nullptr; }
  const std::string& Label() const { return m_label; }

  bool Open();  // false when it is open already
  void Close();
  bool IsOpen();

  int Read(uint8_t* buffer, unsigned long* size, unsigned long timeoutMs);
  int Write(const uint8_t* data, unsigned long* size);
  unsigned Available();
  void Flush();
  int SetBaudRate(unsigned bit);

 private:
  using Clock = std::chrono::steady_clock;
  // Applies baud switches that are due and the control files (at most every 20 ms unless always).
  void Advance(Clock::time_point now, bool pollAlways = false);  // lock held
  void PollControls(Clock::time_point now, bool always);
  void Unplug(Clock::time_point now);
  Clock::duration ByteTime() const;

  const unsigned m_index;
  std::unique_ptr<camsim::Options> m_options;
  std::unique_ptr<camsim::DeviceModel> m_model;
  std::unique_ptr<camsim::Responder> m_responder;
  std::string m_label;

  std::mutex m_lock;
  std::condition_variable m_arrived;
  bool m_open = false;
  uint32_t m_hostBaud = 0x01;
  uint32_t m_lineBaud = 0x01;
  struct Byte {
    Clock::time_point at;
    uint8_t value;
  };
  std::deque<Byte> m_toHost;
  struct Switch {
    Clock::time_point at;
    uint32_t baud;
  };
  std::deque<Switch> m_switches;
  Clock::time_point m_lineFree{};
  Clock::time_point m_inputClock{};
  bool m_stopTimerArmed = false;
  Clock::time_point m_stopAt{};
  Clock::time_point m_nextControlPoll{};
};

// The ports, configured from BRINDLE_CLSERCAMSIM_CONFIG (a file, one port per line) or else
// BRINDLE_CLSERCAMSIM_PORTS (ports separated by ';'); each port is "none" or brindle-camsim options
// ("camera" alone: the default camera). Neither set: one port with the default camera. A changed
// configuration takes effect at the next call while no port is open.
class Grabber {
 public:
  static Grabber& Instance();

  unsigned PortCount();
  VirtualPort* Port(unsigned long index);       // null when out of range
  VirtualPort* FromReference(void* reference);  // null when not one of ours

  // Splits one port's text into words; double quotes group words with blanks.
  static std::vector<std::string> Words(const std::string& text);
  // Builds the ports of a configuration; false with error set (and no ports) when one is bad.
  static bool Build(const std::vector<std::string>& ports, std::vector<std::unique_ptr<VirtualPort>>& out,
                    std::string& error);

 private:
  void Refresh();  // m_lock held
  std::mutex m_lock;
  std::string m_source;  // the configuration text the ports were built from
  bool m_loaded = false;
  std::vector<std::unique_ptr<VirtualPort>> m_ports;
};

}  // namespace brindle::clsercamsim
