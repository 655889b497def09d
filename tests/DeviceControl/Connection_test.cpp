// Device control against the virtual camera, connected: the XML cache, the node map and the
// heartbeat with its loss notice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CameraFixture.h"
#include "support/NonRegularFiles.h"

using namespace devctltest;

namespace {

// Counts loss notices and remembers the thread they came on.
struct Notices {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  uint32_t message = 0;
  void* context = nullptr;
  std::thread::id thread;
  uint32_t osThread = 0;
  CDeviceControl* disconnect = nullptr;  // disconnects from inside the callback when set
  CAML_STATUS disconnectResult = 0xFFFFFFFFu;

  bool WaitFor(int n, int ms) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count >= n; });
  }
};

void CAML_CALL OnException(uint32_t message, void* user) {
  auto* n = static_cast<Notices*>(user);
  CAML_STATUS r = 0xFFFFFFFFu;
  if (n->disconnect != nullptr) r = n->disconnect->DisConnectDevice();
  std::lock_guard<std::mutex> lock(n->mutex);
  ++n->count;
  n->message = message;
  n->context = user;
  n->thread = std::this_thread::get_id();
  n->osThread = brindle::rt::CurrentThreadId();
  n->disconnectResult = r;
  n->cv.notify_all();
}

TEST_F(Camera, FirstConnectCachesTheXmlAndTheSecondReadsTheCache) {
  CamSim cam;
  CamL_DEV_INFO record;
  // A camera that gives no SHA-1: a cached file that loads is taken as it is.
  ASSERT_TRUE(StartCamera(cam, {"--serial", "CACHE1", "--no-sha1"}, &record));
  const std::string profile = cam.Dir() + "/profile";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  const std::string dir = CacheDir(profile, "CACHE1");

  std::string fetched, file;
  {
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
    EXPECT_TRUE(dc.IsConnected());
    EXPECT_EQ(g_bDevConnected.load(), 1);
    GenICam::gcstring_vector ids;
    dc.m_CLPort->GetXMLIDs(ids);
    ASSERT_FALSE(ids.empty());
    file = dir + "\\" + brindle::devctl::SafePathComponent(ids.back());
    EXPECT_TRUE(fs::IsDirectory(dir.c_str()));

    std::vector<char> buf(dc.m_nXmlLen);
    uint32_t len = 0;
    ASSERT_GT(dc.m_nXmlLen, 0u);
    // Exactly the length suffices; one byte less is too small and writes nothing.
    EXPECT_EQ(dc.GetGenICamXML(buf.data(), dc.m_nXmlLen - 1, &len), CAML_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(dc.GetGenICamXML(buf.data(), dc.m_nXmlLen, &len), CAML_STATUS_OK);
    fetched.assign(buf.data(), len);
    EXPECT_EQ(ReadWholeFile(file), fetched);
    EXPECT_NE(fetched.find("RegisterDescription"), std::string::npos);

    // Connect, disconnect, connect: the node map exists already, so the second connect fails.
    EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);
    EXPECT_FALSE(dc.IsConnected());
    EXPECT_EQ(g_bDevConnected.load(), 0);
    EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_CONNECT_FAILED);
  }

  // A changed cache file shows that the second connect reads it instead of the camera's XML.
  const std::string marked = fetched + "<!-- from the cache -->";
  ASSERT_TRUE(WriteWholeFile(file, marked));
  CDeviceControl dc;
  ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
  ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
  std::vector<char> buf(marked.size());
  uint32_t len = 0;
  ASSERT_EQ(dc.GetGenICamXML(buf.data(), static_cast<uint32_t>(buf.size()), &len), CAML_STATUS_OK);
  EXPECT_EQ(std::string(buf.data(), len), marked);
}

TEST_F(Camera, SerialNumbersNeverLeaveTheCacheRoot) {
  const char* serials[] = {"..", ".", "a/../../b", "..\\..\\c", "C:d", "x\x01y"};
  for (const char* serial : serials) {
    CamSim cam;
    CamL_DEV_INFO record;
    ASSERT_TRUE(StartCamera(cam, {"--serial", serial}, &record)) << serial;
    const std::string profile = cam.Dir() + "/p";
    ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK) << serial;
    // The serial number as the camera reports it (it may clean control characters itself).
    const std::string dir = CacheDir(profile, brindle::devctl::FieldText(record.chSerialNumber));
    EXPECT_TRUE(fs::IsDirectory(dir.c_str())) << serial << " -> " << dir;
    // Nothing was created beside the cache root or above it.
    EXPECT_FALSE(fs::PathExists((profile + "\\GenICam\\xml\\b").c_str()));
    EXPECT_FALSE(fs::PathExists((profile + "\\b").c_str()));
    EXPECT_FALSE(fs::PathExists((profile + "\\GenICam\\c").c_str()));
    EXPECT_FALSE(fs::PathExists((profile + "\\c").c_str()));
    EXPECT_FALSE(fs::PathExists((profile + "\\GenICam\\xml\\cache\\d").c_str()));
    dc.DeInit();
  }
}

// A connect on another thread, bounded: a connect that waits on a FIFO is a failure, and the test
// then opens the FIFO's other end so that it returns.
CAML_STATUS ConnectWithin(CDeviceControl& dc, const std::string& fifo) {
  auto result = std::async(std::launch::async, [&] { return dc.ConnectDevice(); });
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the connect waits on " << fifo;
    FILE* other = std::fopen(fs::NativePath(fifo.c_str()).c_str(), "r+");
    result.wait();
    if (other) std::fclose(other);
  }
  return result.get();
}

// A cached file cut short, changed or replaced by something that is not a file is fetched again and
// replaced with the camera's file; checked by the manifest's SHA-1, and without one by loading it. A
// sound description that is not the camera's loads: only its SHA-1 tells it apart.
TEST_F(Camera, DamagedCacheFilesAreFetchedAgainAndReplaced) {
  const std::string xml = CameraXml();
  const struct Case {
    const char* what;
    bool sha1;
    std::string content;  // empty with fifo: a FIFO instead of a file
    bool fifo;
    std::string warning;  // the start of the Warning that names the file
    std::string reason;   // what follows the file's name in that Warning, when it matters
  } cases[] = {
      {"cut short", true, xml.substr(0, xml.size() / 2), false, "Cached XML file ", ""},
      {"one byte changed", true, xml.substr(0, xml.size() - 2) + "?>", false, "Cached XML file ", ""},
      {"empty", true, "", false, "Cached XML file ", ""},
      {"a FIFO", true, "", true, "Cached XML file ", ""},
      {"cut short, no SHA-1", false, xml.substr(0, xml.size() / 2), false, "Cached XML file ", ""},
      {"another description that loads", true, xml + "<!-- another revision -->\n", false, "Cached XML file ",
       " does not match the SHA-1 the camera gives; it is fetched again."},
  };
  int n = 0;
  for (const Case& c : cases) {
    CamSim cam;
    CamL_DEV_INFO record;
    const std::string serial = "DAMAGE" + std::to_string(++n);
    std::vector<std::string> options = {"--serial", serial};
    if (!c.sha1) options.push_back("--no-sha1");
    ASSERT_TRUE(StartCamera(cam, options, &record)) << c.what;
    const std::string profile = cam.Dir() + "/p";
    ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    const std::string file = CacheFileOf(dc, profile, serial);
    ASSERT_FALSE(file.empty()) << c.what;
    if (c.fifo)
      ASSERT_TRUE(brindle::test::MakeFifo(file)) << c.what;
    else
      ASSERT_TRUE(WriteWholeFile(file, c.content)) << c.what;
    const bool visible = fs::PathExists(file.c_str());  // Wine does not show a FIFO at all
    m_log.reset();
    m_log = std::make_unique<devctltest::LogCapture>();
    EXPECT_EQ(ConnectWithin(dc, file), CAML_STATUS_OK) << c.what << "\n" << m_log->Dump();
    EXPECT_TRUE(dc.IsConnected()) << c.what;
    EXPECT_EQ(HeldXml(dc), xml) << c.what;
    // What the OS does not show (a FIFO under Wine) it cannot replace either; the connect still works.
    if (visible) {
      EXPECT_EQ(ReadWholeFile(file), xml) << c.what;
      EXPECT_EQ(m_log->CountPrefix("Warning", c.warning + file + c.reason), 1) << c.what << "\n" << m_log->Dump();
    }
    if (!c.reason.empty()) {
      for (const LogRecord& r : m_log->Records())
        EXPECT_EQ(r.message.find("does not load"), std::string::npos) << c.what << ": " << r.message;
    }
    for (const LogRecord& r : m_log->Records()) EXPECT_NE(r.level, "Error") << c.what << ": " << r.message;
  }
}

// Links below the profile directory are never followed: the cache is not used (a Warning names the
// link) and nothing is written where a link points. Every OS reports a link to a folder; links to
// files only where the OS shows them (not under Wine), and there a rename replaces the link itself.
TEST_F(Camera, CacheNeverFollowsLinks) {
  CamSim cam;
  CamL_DEV_INFO record;
  ASSERT_TRUE(StartCamera(cam, {"--serial", "LINKED"}, &record));
  const std::string xml = CameraXml();
  const std::string elsewhere = cam.Dir() + "/elsewhere";
  ASSERT_TRUE(fs::MakeDirectory(elsewhere.c_str()));
  const struct Case {
    const char* what;
    std::string level;  // made a link to elsewhere (to elsewhere/nowhere.xml for the file)
  } cases[] = {
      {"the serial-number folder", "GenICam\\xml\\cache\\LINKED"},
      {"the GenICam folder", "GenICam"},
      {"the cache file, dangling", "file"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string profile = cam.Dir() + "/p" + std::to_string(++n);
    ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
    ScopedTempDir temp(cam.Dir() + "/tmp" + std::to_string(n));
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    const std::string file = CacheFileOf(dc, profile, "LINKED");
    ASSERT_FALSE(file.empty());
    std::string link;
    if (c.level == "file") {
      link = file;
      ASSERT_TRUE(brindle::test::MakeSymlink(elsewhere + "/nowhere.xml", link)) << c.what;
    } else {
      link = profile + "\\" + c.level;
      // The folder made above goes; a link to elsewhere takes its place.
      std::error_code ec;
      std::filesystem::remove_all(fs::NativePath(link.c_str()), ec);
      ASSERT_TRUE(brindle::test::MakeSymlink(elsewhere, link)) << c.what;
    }
    const bool seen = fs::IsLink(link.c_str());
    m_log.reset();
    m_log = std::make_unique<devctltest::LogCapture>();
    EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_OK) << c.what << "\n" << m_log->Dump();
    EXPECT_EQ(HeldXml(dc), xml) << c.what;
    EXPECT_EQ(CountEntries(elsewhere), 0u) << c.what << ": written through the link";
    EXPECT_EQ(temp.Entries(), 0u) << c.what;
    if (seen || c.level != "file") {
      EXPECT_TRUE(seen) << c.what;
      EXPECT_EQ(m_log->Count("Warning", "XML cache path " + link +
                                            " is a link, which the cache never follows; the description is used "
                                            "without caching."),
                1)
          << c.what << "\n" << m_log->Dump();
    }
  }
}

// Two cameras with one serial number (and one description) connecting at once, again and again,
// while one side keeps removing the cache file so that it is written again: every connect gets the
// whole description, and no temporary file is left behind.
TEST_F(Camera, ConnectsSharingACacheFileNeverSeePartOfIt) {
  CamSim camA, camB;
  CamL_DEV_INFO recordA, recordB;
  ASSERT_TRUE(StartCamera(camA, {"--serial", "SHARED", "--model", "Twin"}, &recordA));
  ASSERT_TRUE(StartCamera(camB, {"--serial", "SHARED", "--model", "Twin"}, &recordB));
  const std::string profile = camA.Dir() + "/p";
  ScopedEnv env("ALLUSERSPROFILE", profile.c_str());
  std::string file;
  {
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&recordA), CAML_STATUS_OK);
    file = CacheFileOf(dc, profile, "SHARED");
    ASSERT_FALSE(file.empty());
  }
  const std::string xml = CameraXml();
  std::atomic<int> bad{0};
  auto side = [&](const CamL_DEV_INFO& record, bool remover) {
    for (int i = 0; i < 12; ++i) {
      CDeviceControl dc;
      if (dc.Init(&record) != CAML_STATUS_OK || dc.ConnectDevice() != CAML_STATUS_OK || HeldXml(dc) != xml) ++bad;
      if (remover) fs::RemoveFile(file.c_str());
    }
  };
  std::thread a(side, std::cref(recordA), true);
  std::thread b(side, std::cref(recordB), false);
  a.join();
  b.join();
  EXPECT_EQ(bad.load(), 0) << m_log->Dump();
  std::error_code ec;
  const std::string dir = file.substr(0, file.rfind('\\'));
  for (std::filesystem::directory_iterator it(fs::NativePath(dir.c_str()), ec), end; !ec && it != end; it.increment(ec))
    EXPECT_NE(it->path().extension().string(), ".tmp") << it->path().string();
  for (const LogRecord& r : m_log->Records()) EXPECT_NE(r.level, "Error") << r.message;
}

class HeartBeat : public Camera {
 protected:
  void Connect(CamSim& cam, const char* serial, CDeviceControl& dc) {
    CamL_DEV_INFO record;
    ASSERT_TRUE(StartCamera(cam, {"--serial", serial}, &record));
    m_env = std::make_unique<ScopedEnv>("ALLUSERSPROFILE", (cam.Dir() + "/p").c_str());
    ASSERT_EQ(dc.Init(&record), CAML_STATUS_OK);
    ASSERT_EQ(dc.ConnectDevice(), CAML_STATUS_OK);
    ASSERT_EQ(dc.SetSerialTimeOut(100), CAML_STATUS_OK);  // failed reads come back sooner
  }
  static bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  std::unique_ptr<ScopedEnv> m_env;
};

TEST_F(HeartBeat, UnpluggedCameraGivesExactlyOneNoticeOnAThreadOfItsOwn) {
  CamSim cam;
  CDeviceControl dc;
  ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB1", dc));
  Notices notices;
  dc.RegisterExceptionCallBack(&OnException, &notices);
  ASSERT_TRUE(cam.Unplug());
  ASSERT_TRUE(notices.WaitFor(1, 15000));
  EXPECT_FALSE(dc.IsConnected());
  EXPECT_EQ(g_bDevConnected.load(), 1);  // the port stays until the caller disconnects
  EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);
  std::lock_guard<std::mutex> lock(notices.mutex);
  EXPECT_EQ(notices.count, 1);
  EXPECT_EQ(notices.message, CAML_EXCEPTION_LINK_LOST);
  EXPECT_EQ(notices.context, &notices);
  EXPECT_NE(notices.thread, std::this_thread::get_id());
  // Neither on the caller's thread nor on the heartbeat's; one Warning, three failed reads.
  const std::string dev = dc.m_chDevName;
  int starts = 0;
  for (const LogRecord& r : m_log->Records()) {
    if (r.message.rfind("CML HeartBeat Start, ThreadId[", 0) != 0) continue;
    ++starts;
    EXPECT_EQ(r.level, "Info");
    EXPECT_EQ(r.devId, dev);
    EXPECT_NE(r.message, "CML HeartBeat Start, ThreadId[" + std::to_string(notices.osThread) + "]");
  }
  EXPECT_EQ(starts, 1) << m_log->Dump();
  EXPECT_EQ(m_log->Count("Warning", "BeatHeartThread Exception exit"), 1) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Error", "[ReadMem]Read Failed, Error["), 3) << m_log->Dump();
  EXPECT_EQ(m_log->CountPrefix("Info", "CML HeartBeat End, ThreadId["), 1) << m_log->Dump();
}

TEST_F(HeartBeat, LossWithoutCallbackAndNoNoticeAfterDisconnect) {
  {
    CamSim cam;
    CDeviceControl dc;
    ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB2", dc));
    ASSERT_TRUE(cam.Unplug());
    EXPECT_TRUE(WaitUntil([&] { return !dc.IsConnected(); }, 15000));
    EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);
    EXPECT_EQ(m_log->CountPrefix("Error", "[ReadMem]Read Failed, Error["), 3) << m_log->Dump();
    EXPECT_EQ(m_log->Count("Warning", "BeatHeartThread Exception exit"), 0) << m_log->Dump();
  }
  CamSim cam;
  CDeviceControl dc;
  ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB3", dc));
  Notices notices;
  dc.RegisterExceptionCallBack(&OnException, &notices);
  // Disconnecting while the heartbeat pauses ends it at once.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  EXPECT_EQ(dc.m_hHeartBeatThread, nullptr);
  ASSERT_TRUE(cam.Unplug());
  dc.DeInit();
  std::lock_guard<std::mutex> lock(notices.mutex);
  EXPECT_EQ(notices.count, 0);
}

TEST_F(HeartBeat, PortResetStopsTheHeartbeatAndNeverPullsThePortFromUnderIt) {
  CamSim cam;
  CDeviceControl dc;
  ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB5", dc));
  Notices notices;
  dc.RegisterExceptionCallBack(&OnException, &notices);
  // What a temporary connection undoes at the end of a baud call.
  EXPECT_EQ(dc.ResetPort(), CAML_STATUS_OK);
  EXPECT_FALSE(dc.IsConnected());
  EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);  // collects the heartbeat, which ended by itself
  EXPECT_EQ(dc.m_hHeartBeatThread, nullptr);
  std::lock_guard<std::mutex> lock(notices.mutex);
  EXPECT_EQ(notices.count, 0);
}

TEST_F(HeartBeat, ConnectingAgainWhileRegisterAccessesRun) {
  CamSim cam;
  CDeviceControl dc;
  ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB6", dc));
  // The heartbeat reads on its own; a second thread reads as an upgrade thread would.
  std::atomic<bool> stop{false};
  std::atomic<int> ok{0}, failed{0};
  std::thread reader([&] {
    uint8_t value[4];
    while (!stop) (dc.ReadMem(brindle::camsim::map::kScratch, 4, value) == CAML_STATUS_OK ? ok : failed)++;
  });
  while (ok.load() < 3) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    // The port opens again; the node map exists already, so the connect as a whole fails.
    EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_CONNECT_FAILED);
    EXPECT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_OK);  // what a baud call does after a disconnect
  }
  const int before = ok.load();
  while (ok.load() < before + 3) std::this_thread::yield();
  stop = true;
  reader.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(dc.IsConnected());  // the heartbeat's reads went on too
  EXPECT_EQ(m_log->CountPrefix("Error", "[ReadMem]"), 0) << m_log->Dump();
  EXPECT_EQ(m_log->Count("Error", "[ConnectDevice] Fail:Node map already created"), 3) << m_log->Dump();
}

TEST_F(HeartBeat, CallbackThatDisconnectsFromInsideReturns) {
  CamSim cam;
  CDeviceControl dc;
  ASSERT_NO_FATAL_FAILURE(Connect(cam, "HB4", dc));
  Notices notices;
  notices.disconnect = &dc;
  dc.RegisterExceptionCallBack(&OnException, &notices);
  ASSERT_TRUE(cam.Unplug());
  ASSERT_TRUE(notices.WaitFor(1, 15000));
  std::lock_guard<std::mutex> lock(notices.mutex);
  EXPECT_EQ(notices.disconnectResult, CAML_STATUS_OK);
  EXPECT_EQ(g_bDevConnected.load(), 0);
}

// Several cameras in one process: nothing done to handle B changes handle A's connection. After each
// step on B, A's own baud calls (which would take a temporary connection if A counted as
// unconnected) and register reads work and A's heartbeat runs on; at the end A's loss is noticed.
TEST_F(HeartBeat, NothingDoneToOneHandleCutsOffAnother) {
  CamSim camA, camB;
  CDeviceControl a;
  ASSERT_NO_FATAL_FAILURE(Connect(camA, "MULTI-A", a));
  Notices lostA;
  a.RegisterExceptionCallBack(&OnException, &lostA);
  CamL_DEV_INFO recordB;
  ASSERT_TRUE(StartCamera(camB, {"--serial", "MULTI-B"}, &recordB));
  auto b = std::make_unique<CDeviceControl>();
  ASSERT_EQ(b->Init(&recordB), CAML_STATUS_OK);
  Notices lostB;
  b->RegisterExceptionCallBack(&OnException, &lostB);

  auto checkA = [&](const char* after) {
    uint32_t rate = 0, mask = 0;
    EXPECT_EQ(a.GetDeviceBaudrate(&rate), CAML_STATUS_OK) << after;
    EXPECT_EQ(a.GetSupportedBaudrates(&mask), CAML_STATUS_OK) << after;
    EXPECT_EQ(a.SetDeviceBaudrate(CAML_BAUDRATE_9600), CAML_STATUS_OK) << after;
    uint8_t value[4];
    EXPECT_EQ(a.ReadMem(brindle::camsim::map::kScratch, 4, value), CAML_STATUS_OK) << after;
    EXPECT_TRUE(a.IsConnected()) << after;
    EXPECT_TRUE(a.IsHandleConnected()) << after;
    EXPECT_NE(a.m_hHeartBeatThread, nullptr) << after;
    EXPECT_EQ(g_bDevConnected.load(), 1) << after;  // a camera is connected: discovery keeps its list
  };
  uint32_t value = 0;
  const struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"B's baud calls unconnected", [&] { EXPECT_EQ(b->GetDeviceBaudrate(&value), CAML_STATUS_OK); }},
      {"B's refused rate", [&] { EXPECT_EQ(b->SetDeviceBaudrate(0x100), CAML_STATUS_BAD_PARAMETER); }},
      {"B's port-only connect and reset",
       [&] {
         EXPECT_EQ(b->CLPortConnectDevice(), CAML_STATUS_OK);
         EXPECT_EQ(b->ResetPort(), CAML_STATUS_OK);
       }},
      {"B's connect", [&] { EXPECT_EQ(b->ConnectDevice(), CAML_STATUS_OK); }},
      {"B's baud calls connected", [&] { EXPECT_EQ(b->GetSupportedBaudrates(&value), CAML_STATUS_OK); }},
      {"B's disconnect", [&] { EXPECT_EQ(b->DisConnectDevice(), CAML_STATUS_OK); }},
      {"B's baud calls after its disconnect", [&] { EXPECT_EQ(b->GetDeviceBaudrate(&value), CAML_STATUS_OK); }},
      {"B's teardown", [&] { b.reset(); }},
      {"B connected again and lost",
       [&] {
         b = std::make_unique<CDeviceControl>();
         ASSERT_EQ(b->Init(&recordB), CAML_STATUS_OK);
         b->RegisterExceptionCallBack(&OnException, &lostB);
         ASSERT_EQ(b->ConnectDevice(), CAML_STATUS_OK);
         ASSERT_EQ(b->SetSerialTimeOut(100), CAML_STATUS_OK);
         ASSERT_TRUE(camB.Unplug());
         ASSERT_TRUE(lostB.WaitFor(1, 15000));
       }},
      {"B's destroy after its loss", [&] { b.reset(); }},
  };
  for (const Step& step : steps) {
    step.run();
    checkA(step.what);
  }
  {
    std::lock_guard<std::mutex> lock(lostA.mutex);
    EXPECT_EQ(lostA.count, 0);
  }
  ASSERT_TRUE(camA.Unplug());
  EXPECT_TRUE(lostA.WaitFor(1, 15000));  // A's heartbeat was still running
  EXPECT_EQ(a.DisConnectDevice(), CAML_STATUS_OK);
  a.DeInit();
  EXPECT_EQ(g_bDevConnected.load(), 0);
}

}  // namespace
