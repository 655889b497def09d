// Test fixture: runs the virtual camera (brindle-camsim from BRINDLE_NATIVE_BIN_DIR) in a scratch
// directory of its own and hands out the port a host opens: a link to the pty on Linux, a COM port
// mapped onto the pty ("COM12") in the Windows build under Wine.
//
//   brindle::test::CamSim cam;
//   ASSERT_TRUE(cam.Start({"--serial", "SN1", "--line-rate"})) << cam.Error();
//   open cam.Port() ...; cam.Unplug(); ...; cam.Replug(); cam.Stop();
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "CamSimMap.h"

namespace brindle::test {

class CamSimProcess;

class CamSim {
 public:
  CamSim();
  ~CamSim();  // stops the camera
  CamSim(const CamSim&) = delete;
  CamSim& operator=(const CamSim&) = delete;

  // Starts the camera with brindle-camsim options (see brindle-camsim --help) and waits, at most
  // readyTimeoutMs, for it to answer. False with Error() set on failure.
  bool Start(const std::vector<std::string>& options = {}, unsigned readyTimeoutMs = 10000);
  const std::string& Error() const { return m_error; }

  // What a host opens: a link to the pty that lives as long as this camera (POSIX: a pty number
  // goes to the next camera once this one ends) or "COMN" (Windows).
  const std::string& Port() const { return m_port; }
  // The pty as the camera sees it (a path of the Linux host).
  const std::string& DevicePath() const { return m_devicePath; }
  // Scratch directory of this camera, in the form this OS opens (for files a test writes).
  const std::string& Dir() const { return m_dir; }
  // The same directory as the camera (a Linux program) names it; use it in camera options.
  const std::string& CameraDir() const { return m_cameraDir; }

  // As if the cable were pulled / put back: the camera stops / resumes answering. They return once
  // the camera has taken the change.
  bool Unplug();
  bool Replug();
  // Puts faults given with --hold-faults into effect.
  bool ArmFaults();
  // Called before Start: the camera keeps count of the commands it hears, which Heard() reads.
  void CountCommands() { m_count = true; }
  struct Heard {
    bool ok = false;
    unsigned long long commands = 0;
    unsigned long long resends = 0;  // of them with the resend flag
  };
  Heard CommandsHeard() const;
  // Ends the camera and waits for it; also done by the destructor. Idempotent.
  void Stop();
  bool Running() const;

 private:
  std::unique_ptr<CamSimProcess> m_process;
  std::string m_error;
  std::string m_port;
  std::string m_devicePath;
  std::string m_dir;
  std::string m_cameraDir;
  bool m_count = false;
};

}  // namespace brindle::test
