// Device control against the virtual camera without a node map: discovery, cache failures, port in
// use, registers and the serial link, on real ptys (COM ports under Wine).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraFixture.h"
#include "support/CamSimProcess.h"
#include "support/Corpus.h"

using namespace devctltest;

namespace {

TEST_F(Camera, DiscoveryListsTheCameraBetweenTwoPortsThatFail) {
  CamSim cam;
  const std::string model(64, 'M');
  ASSERT_TRUE(cam.Start(
      {"--manufacturer", "Brindle", "--family", "Line", "--model", model, "--version", "2.1", "--serial", "SN-0042"}))
      << cam.Error();
  // In the short folder: port names have a fixed room, whatever the checkout's path.
  const std::string absent1 = brindle::test::HostPath(brindle::test::ShortTmpRoot()) + "/absent-port-1";
  const std::string absent2 = brindle::test::HostPath(brindle::test::ShortTmpRoot()) + "/absent-port-2";
  MakeListed({absent1, cam.Port(), absent2});
  const CamL_SERIAL_PORT_LIST sel = Selection({absent1, cam.Port(), absent2});
  ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&sel), CAML_STATUS_OK);
  CamL_DEV_INFO_LIST list;
  std::memset(&list, 0, sizeof(list));
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 1u);
  const CamL_DEV_INFO& e = list.stDevInfo[0];
  EXPECT_STREQ(e.chPortName, cam.Port().c_str());
  EXPECT_STREQ(e.chManufacturerName, "Brindle");
  EXPECT_STREQ(e.chFamilyName, "Line");
  EXPECT_EQ(std::string(e.chModelName, 64), model);  // fills the field, no zero byte
  EXPECT_STREQ(e.chDeviceVersion, "2.1");
  EXPECT_STREQ(e.chSerialNumber, "SN-0042");
  for (uint8_t b : e.nReserved) ASSERT_EQ(b, 0);
}

TEST_F(Camera, TwoCamerasAreListedInTheModulesPortOrder) {
  CamSim a, b;
  ASSERT_TRUE(a.Start({"--serial", "TWO-A", "--model", "MA"})) << a.Error();
  ASSERT_TRUE(b.Start({"--serial", "TWO-B", "--model", "MB"})) << b.Error();
  MakeListed({a.Port(), b.Port()});
  const CamL_SERIAL_PORT_LIST sel = Selection({b.Port(), a.Port()});
  ASSERT_EQ(CDeviceControl::SetEnumSerialPorts(&sel), CAML_STATUS_OK);
  GenICam::gcstring_vector order;
  CLProtocol::CCLPort::GetPortIDs(order);
  const auto posA = std::find(order.begin(), order.end(), a.Port());
  const auto posB = std::find(order.begin(), order.end(), b.Port());
  ASSERT_TRUE(posA != order.end() && posB != order.end());
  const bool aFirst = posA < posB;
  CamL_DEV_INFO_LIST list;
  ASSERT_EQ(CDeviceControl::GetDeviceInfoFromSerial(&list), CAML_STATUS_OK);
  ASSERT_EQ(list.nDeviceNum, 2u);
  EXPECT_STREQ(list.stDevInfo[aFirst ? 0 : 1].chSerialNumber, "TWO-A");
  EXPECT_STREQ(list.stDevInfo[aFirst ? 0 : 1].chModelName, "MA");
  EXPECT_STREQ(list.stDevInfo[aFirst ? 1 : 0].chSerialNumber, "TWO-B");
  EXPECT_STREQ(list.stDevInfo[aFirst ? 1 : 0].chPortName, b.Port().c_str());
}

// No cache problem blocks a connect: the fetched description is used from a private copy, which is
// gone afterwards, with a Warning that names the place; nothing is an Error.
TEST_F(Camera, CacheProblemsNeverBlockTheConnect) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "FAIL1"}, &record));
  const std::string plainFile = cam.Dir() + "/a-file";
  ASSERT_TRUE(WriteWholeFile(plainFile, "x"));
  const std::string dirAsFileProfile = cam.Dir() + "/dirfile";
  std::string dirAsFile;

  // The cache file of the camera's XML identifier exists as a directory.
  {
    CDeviceControl probe;
    ASSERT_EQ(probe.Init(&record), CAML_STATUS_OK);
    dirAsFile = CacheFileOf(probe, dirAsFileProfile, "FAIL1");
    ASSERT_FALSE(dirAsFile.empty());
    ASSERT_TRUE(fs::MakeDirectory(dirAsFile.c_str())) << dirAsFile;
  }

  const std::string longProfile = cam.Dir() + "/" + std::string(260, 'p');
  const struct Case {
    const char* what;
    std::string profile;
    std::vector<std::string> warnings;
  } cases[] = {
      {"a level of the cache directory is a file",
       plainFile,
       {"XML cache folder " + CacheDir(plainFile, "FAIL1") +
        " cannot be written; the description is used without caching."}},
      {"the cache file is a directory",
       dirAsFileProfile,
       {"Cached XML file " + dirAsFile + " is not a regular file; it is fetched again.",
        "XML cache file " + dirAsFile + " cannot be replaced; the description is used without caching."}},
      {"the profile path does not fit its buffer",
       longProfile,
       {"ALLUSERSPROFILE is too long, Path = " + longProfile.substr(0, 260) +
        "; the description is used without caching."}},
  };
  int n = 0;
  for (const Case& c : cases) {
    ScopedEnv env("ALLUSERSPROFILE", c.profile.c_str());
    ScopedTempDir temp(cam.Dir() + "/tmp" + std::to_string(++n));
    m_log.reset();  // one capture at a time
    m_log = std::make_unique<devctltest::LogCapture>();
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK) << c.what;
    EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_OK) << c.what << "\n" << m_log->Dump();
    EXPECT_TRUE(dc.IsConnected()) << c.what;
    EXPECT_EQ(HeldXml(dc), CameraXml()) << c.what;
    EXPECT_EQ(temp.Entries(), 0u) << c.what;  // the private copy is gone
    for (const std::string& w : c.warnings) EXPECT_EQ(m_log->Count("Warning", w), 1) << w << "\n" << m_log->Dump();
    for (const devctltest::LogRecord& r : m_log->Records()) EXPECT_NE(r.level, "Error") << c.what << ": " << r.message;
  }
  EXPECT_TRUE(fs::IsDirectory(dirAsFile.c_str()));
}

TEST_F(Camera, CachedDescriptionOverTheBufferIsFetchedAgain) {
  constexpr size_t kOver = CDeviceControl::kXmlMaxSize + 1;  // over the largest buffer
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "BIGCACHE"}, &record));
  const std::string profile = cam.Dir() + "/p";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  const std::string path = CacheFileOf(dc, profile, "BIGCACHE");
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(WriteWholeFile(path, std::string(kOver, ' ')));
  EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
  EXPECT_EQ(m_log->Count("Warning", "XML file size[" + std::to_string(kOver) + "] exceeds the buffer[" +
                                        std::to_string(CDeviceControl::kXmlMaxSize) + "],FileName = " + path),
            1)
      << m_log->Dump();
  EXPECT_EQ(m_log->Count("Warning", "Cached XML file " + path + " is larger than the buffer; it is fetched again."), 1)
      << m_log->Dump();
  EXPECT_EQ(ReadWholeFile(path), CameraXml());
  // (A camera description over the buffer is refused by the module itself, before it reaches us.)
}

TEST_F(Camera, UnknownProfileDirectoryPutsNothingAtTheRoot) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "NOPROFILE"}, &record));
  // POSIX falls back to the per-user cache directory; without any of them the profile is unknown.
  ScopedEnv a("ALLUSERSPROFILE", nullptr);
  ScopedEnv b("XDG_CACHE_HOME", nullptr);
  ScopedEnv c("HOME", nullptr);
  ScopedTempDir temp(cam.Dir() + "/tmp");
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
  EXPECT_TRUE(dc.IsConnected());
  EXPECT_EQ(HeldXml(dc), CameraXml());
  EXPECT_FALSE(fs::PathExists("\\GenICam\\xml\\cache\\NOPROFILE"));
  EXPECT_EQ(m_log->Count("Warning", "XML cache folder \\GenICam\\xml\\cache\\NOPROFILE cannot be written; the "
                                    "description is used without caching."),
            1)
      << m_log->Dump();
  EXPECT_EQ(temp.Entries(), 0u);
}

TEST_F(Camera, PortInUseFromAnotherHandle) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "INUSE"}, &record));
  const std::string profile = cam.Dir() + "/p";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  CDeviceControl first, second;
  ASSERT_EQ(first.Init(&record), CAML_STATUS_OK);
  ASSERT_EQ(second.Init(&record), CAML_STATUS_OK);
  ASSERT_EQ(first.CLPortConnectDevice(), CAML_STATUS_OK);
  EXPECT_EQ(second.ConnectDevice(), CAML_STATUS_PORT_IN_USE);
  EXPECT_EQ(second.CLPortConnectDevice(), CAML_STATUS_PORT_IN_USE);
  EXPECT_EQ(m_log->CountPrefix("Error", "[ConnectDevice] Fail:"), 1) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Error", "[CLPortConnectDevice] Fail:"), 1) << m_log->Dump();
  // Not connected itself (whatever the first handle is), a baud call opens the port for itself and
  // finds it in use.
  uint32_t rate = 0;
  EXPECT_EQ(second.GetDeviceBaudrate(&rate), CAML_STATUS_PORT_IN_USE);
}

TEST_F(Camera, RegistersPassBytesUnchangedAndAReadWaitsForAWrite) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "REGS"}, &record));
  const std::string profile = cam.Dir() + "/p";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  ASSERT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_OK);

  const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
  ASSERT_EQ(dc.WriteMem(brindle::camsim::map::kScratch, bytes, 4), CAML_STATUS_OK);
  uint8_t back[4] = {};
  ASSERT_EQ(dc.ReadMem(brindle::camsim::map::kScratch, 4, back), CAML_STATUS_OK);
  EXPECT_EQ(std::memcmp(back, bytes, 4), 0);

  // A long write on another thread (as an upgrade thread makes) and a long read: the read sees the
  // block wholly before or wholly after the write, never half of it.
  constexpr uint32_t kBlock = 16 * 1024;
  std::vector<uint8_t> zeros(kBlock, 0), ones(kBlock, 0xA5), seen(kBlock, 0x11);
  ASSERT_EQ(dc.WriteMem(brindle::camsim::map::kScratch, zeros.data(), kBlock), CAML_STATUS_OK);
  std::atomic<bool> started{false};
  CAML_STATUS writeResult = 0xFFFFFFFFu;
  std::thread writer([&] {
    started = true;
    writeResult = dc.WriteMem(brindle::camsim::map::kScratch, ones.data(), kBlock);
  });
  while (!started) std::this_thread::yield();
  ASSERT_EQ(dc.ReadMem(brindle::camsim::map::kScratch, kBlock, seen.data()), CAML_STATUS_OK);
  writer.join();
  ASSERT_EQ(writeResult, CAML_STATUS_OK);
  EXPECT_TRUE(seen == zeros || seen == ones);
  ASSERT_EQ(dc.ReadMem(brindle::camsim::map::kScratch, kBlock, seen.data()), CAML_STATUS_OK);
  EXPECT_TRUE(seen == ones);

  // A camera that stopped answering: every call fails with the GenICam text in its record.
  ASSERT_EQ(dc.SetSerialTimeOut(100), CAML_STATUS_OK);
  ASSERT_TRUE(cam.Unplug());
  uint32_t value = 0;
  EXPECT_EQ(dc.ReadMem(brindle::camsim::map::kScratch, 4, back), CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(dc.WriteMem(brindle::camsim::map::kScratch, bytes, 4), CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(dc.GetDeviceBaudrate(&value), CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(dc.GetSupportedBaudrates(&value), CAML_STATUS_DEVICE_ERROR);
  const std::string dev = dc.m_chDevName;
  struct Expected {
    const char* function;
    const char* prefix;
  } expected[] = {
      {"ReadMem", "[ReadMem]Read Failed, Error["},
      {"WriteMem", "[WriteMem]Write Failed. WriteLen[4], Error["},
      {"GetDeviceBaudrate", "Get Baudrate Failed. Error["},
      {"GetSupportedBaudrates", "Get Supported Baudrates Failed. Error["},
  };
  for (const Expected& e : expected) {
    int n = 0;
    for (const LogRecord& r : m_log->Records()) {
      if (r.message.rfind(e.prefix, 0) != 0) continue;
      ++n;
      EXPECT_EQ(r.level, "Error");
      EXPECT_EQ(r.function, e.function);
      EXPECT_EQ(r.devId, dev);
    }
    EXPECT_EQ(n, 1) << e.prefix << "\n" << m_log->Dump();
  }
}

TEST_F(Camera, PortResetWhileAnotherThreadReadsRegisters) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "RESET"}, &record));
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  ASSERT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_OK);
  // As an upgrade thread would: register accesses on a thread of their own, without the handle.
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0};
  std::thread reader([&] {
    uint8_t value[4];
    while (!stop) (dc.ReadMem(brindle::camsim::map::kScratch, 4, value) == CAML_STATUS_OK ? ok : failed)++;
  });
  while (ok.load() < 3) std::this_thread::yield();
  EXPECT_EQ(dc.ResetPort(), CAML_STATUS_OK);  // the reader's access in flight finishes first
  EXPECT_EQ(g_bDevConnected.load(), 0);
  while (failed.load() < 3) std::this_thread::yield();  // the fresh object is not open
  stop = true;
  reader.join();
  // The port was closed with the old object: it opens again.
  EXPECT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_OK);
  uint8_t value[4];
  EXPECT_EQ(dc.ReadMem(brindle::camsim::map::kScratch, 4, value), CAML_STATUS_OK);
}

TEST_F(Camera, BaudRateChoiceRefusalReadBackAndTemporaryConnection) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "BAUD", "--baud-mask", "0x07"}, &record));
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);

  uint32_t mask = 0, rate = 0;
  ASSERT_EQ(dc.GetSupportedBaudrates(&mask), CAML_STATUS_OK);
  EXPECT_EQ(mask, 0x07u);  // what the camera and the port have in common (ports go up to 115200 at least)
  ASSERT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_OK);
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_9600));

  // The temporary connections left the flag clear and the port free for another handle.
  EXPECT_EQ(g_bDevConnected.load(), 0);
  {
    CDeviceControl other;
    ASSERT_EQ(other.Init(&record), CAML_STATUS_OK);
    EXPECT_EQ(other.CLPortConnectDevice(), CAML_STATUS_OK);
    other.ResetPort();
  }

  // The rate in use: nothing is sent and there is no pause.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_9600), CAML_STATUS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // No rate bit the port has: refused.
  EXPECT_EQ(dc.SetDeviceBaudrate(0x100), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.SetDeviceBaudrate(0), CAML_STATUS_BAD_PARAMETER);
  // The port has 115200, the camera does not: refused before anything is sent.
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_115200), CAML_STATUS_BAD_PARAMETER);
  // The highest rate both ends have.
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_HIGHEST), CAML_STATUS_OK);
  ASSERT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_OK);
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_38400));
  EXPECT_EQ(g_bDevConnected.load(), 0);
  EXPECT_EQ(dc.SetSerialTimeOut(200), CAML_STATUS_OK);
  EXPECT_EQ(dc.SetSerialTimeOut(0), CAML_STATUS_DEVICE_ERROR);  // out of the module's range
  // A camera that stopped answering: the change throws and so does the read-back.
  ASSERT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_OK);
  ASSERT_TRUE(cam.Unplug());
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_19200), CAML_STATUS_DEVICE_ERROR);

  const std::string dev = dc.m_chDevName;
  struct Expected {
    const char* level;
    std::string message;
  } expected[] = {
      {"Error", "enBaudrate[256] is not support."},
      {"Error", "enBaudrate[0] is not support."},
      {"Error", "enBaudrate[16] is not support."},
      {"Info", "Now get baudrate"},
  };
  for (const Expected& e : expected) {
    const devctltest::LogRecord* r = m_log->Find(e.message);
    ASSERT_NE(r, nullptr) << e.message << "\n" << m_log->Dump();
    EXPECT_EQ(r->level, e.level);
    EXPECT_EQ(r->devId, dev);
    EXPECT_EQ(r->function, "SetDeviceBaudrate");
  }
  // The mask read failed first: the record shows the value asked for.
  EXPECT_EQ(m_log->CountPrefix("Error", "Set baudrate[2] failed. Error["), 1) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Error", "Set baudrate["), 1) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Error", "Get baudrate Failed. Error["), 1) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Error", "Set Serial TimeOut Failed. Error["), 1) << m_log->Dump();
}

// The choice is made on what both ends support, whatever the host port offers beyond the camera.
TEST_F(Camera, HighestBaudRateIsTheCamerasHighestOnAnyPort) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "BAUD1F", "--baud-mask", "0x1F"}, &record));
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_921600), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_230400), CAML_STATUS_BAD_PARAMETER);
  ASSERT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_HIGHEST), CAML_STATUS_OK);
  uint32_t rate = 0;
  ASSERT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_OK);
  EXPECT_EQ(rate, static_cast<uint32_t>(CAML_BAUDRATE_115200));
  const devctltest::LogRecord* r = m_log->Find("enBaudrate[128] is not support.");
  ASSERT_NE(r, nullptr) << m_log->Dump();
  EXPECT_EQ(r->level, "Error");
  EXPECT_EQ(m_log->CountPrefix("Error", "Set baudrate["), 0) << m_log->Dump();
}

}  // namespace
