// The terminal's keyboard: key by key when stdin is an interactive terminal (the tool does its
// own line editing), else whole lines (a pipe, a file, or a console that edits lines itself).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace brindle::cli {

class Keyboard {
 public:
  Keyboard();
  ~Keyboard();
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Key by key, echo off, signals off (Ctrl-C and Ctrl-] arrive as bytes).
  bool Raw() const { return m_bRaw; }
  // Waits up to timeoutMs for input and appends it (raw: bytes; else one line with its '\n').
  // False once the input has ended and everything was handed out.
  bool Read(std::string& bytes, int timeoutMs);

 private:
  struct Lines;
  bool m_bRaw = false;
  std::shared_ptr<Lines> m_lines;  // shared with the reader thread, which may outlive us
};

// The OS side (posix/, win32/): stdin key by key. Start is false where that is not possible.
bool StartRawInput();
void StopRawInput();
// -1: input ended; else the bytes read (0 after timeoutMs of nothing).
int ReadRawInput(char* buffer, int size, int timeoutMs);

}  // namespace brindle::cli
