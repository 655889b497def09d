// Configuration files through the loaded library, against the virtual camera: a save that keeps
// locked settings and names what it leaves out, the second try of refused lines, the model check,
// the dry run, the link rate left alone, the forms of text a load takes, its bound and its cancel,
// and targets that are not plain files.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/HostSession.h"
#include "support/NonRegularFiles.h"

using namespace brindle::test;

namespace {

class Configuration : public HostSession {
 protected:
  // Every handle is destroyed at the end: a connected one would make the next test's discovery
  // answer from the saved list.
  void TearDown() override {
    for (CAML_HANDLE h : m_handles) Api().OX_CamL_DestroyHandle(h);
  }
  CAML_HANDLE Connect(const std::string& serial) {
    CAML_HANDLE h = Open(serial);
    if (h != nullptr) m_handles.push_back(h);
    return h;
  }
  std::vector<CAML_HANDLE> m_handles;

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string Write(const std::string& name, const std::string& text) {
    return WriteFile(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

  struct Outcome {
    CAML_STATUS status;
    uint32_t count = 0;
    std::string report;
  };
  static Outcome Save(CAML_HANDLE h, const std::string& path, uint32_t flags) {
    Outcome o{};
    std::vector<char> report(65536);
    uint32_t needed = 0;
    o.status = Api().Brindle_SaveFeaturesWith(h, path.c_str(), flags, &o.count, report.data(),
                                              static_cast<uint32_t>(report.size()), &needed);
    o.report = report.data();
    return o;
  }
  static Outcome Load(CAML_HANDLE h, const std::string& path, uint32_t flags) {
    Outcome o{};
    std::vector<char> report(65536);
    uint32_t needed = 0;
    o.status = Api().Brindle_LoadFeaturesWith(h, path.c_str(), flags, &o.count, report.data(),
                                              static_cast<uint32_t>(report.size()), &needed);
    o.report = report.data();
    return o;
  }
};

}  // namespace

TEST_F(Configuration, LockedSettingsAreSavedAndTwoSavesAreTheSame) {
  StartCameras({"CFG1", "CFG2"});
  CAML_HANDLE old = Connect("CFG1");
  ASSERT_NE(old, nullptr);
  Set(old, "Width", "512");
  Set(old, "Height", "400");
  Set(old, "PixelFormat", "Mono12");
  // Acquiring locks the image size and format; they are settings all the same.
  ASSERT_EQ(Api().Brindle_ExecuteCommand(old, "AcquisitionStart"), CAML_STATUS_OK);
  BRINDLE_FEATURE_INFO info{};
  ASSERT_EQ(Api().Brindle_DescribeFeature(old, "Width", &info), CAML_STATUS_OK);
  ASSERT_EQ(info.nAccessMode, BRINDLE_ACCESS_RO) << "the camera locks Width while acquiring";

  const std::string first = (m_dir / "first.txt").string();
  const std::string second = (m_dir / "second.txt").string();
  const Outcome saved = Save(old, first, 0);
  ASSERT_EQ(saved.status, CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(saved.count, 0u) << saved.report;
  // The frame count is not available in continuous mode: named, not counted.
  EXPECT_NE(saved.report.find("not available\tAcquisitionFrameCount\t"), std::string::npos) << saved.report;
  ASSERT_EQ(Api().Brindle_SaveFeatures(old, second.c_str()), CAML_STATUS_OK) << LastErrorText();
  const std::string text = Read(first);
  EXPECT_EQ(text, Read(second)) << "two saves of an unchanged camera differ";
  for (const char* line : {"\nWidth\t512\n", "\nHeight\t400\n", "\nPixelFormat\tMono12\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  // A replacement that is acquiring too refuses the locked lines, also on the second try, and says so.
  CAML_HANDLE fresh = Connect("CFG2");
  ASSERT_NE(fresh, nullptr);
  ASSERT_EQ(Api().Brindle_ExecuteCommand(fresh, "AcquisitionStart"), CAML_STATUS_OK);
  Outcome loaded = Load(fresh, first, 0);
  EXPECT_EQ(loaded.status, CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(loaded.count, 3u) << loaded.report;
  for (const char* name : {"Width", "Height", "PixelFormat"})
    EXPECT_NE(loaded.report.find(std::string("not set\t") + name + "\t"), std::string::npos) << loaded.report;
  // Stopped, it takes the image size.
  ASSERT_EQ(Api().Brindle_ExecuteCommand(fresh, "AcquisitionStop"), CAML_STATUS_OK);
  loaded = Load(fresh, first, 0);
  EXPECT_EQ(loaded.status, CAML_STATUS_OK) << loaded.report << LastErrorText();
  EXPECT_EQ(Value(fresh, "Width"), "512");
  EXPECT_EQ(Value(fresh, "PixelFormat"), "Mono12");
}

TEST_F(Configuration, FeaturesLeftOutAreNamedAndNothingIsWrittenUnlessPartial) {
  StartCameras({"CFG3"});
  CAML_HANDLE h = Connect("CFG3");
  ASSERT_NE(h, nullptr);
  Set(h, "DeviceUserLabel", "line\nbreak");
  const std::string path = (m_dir / "cfg.txt").string();
  Write("cfg.txt", "kept\n");

  EXPECT_EQ(Api().Brindle_SaveFeatures(h, path.c_str()), CAML_STATUS_DEVICE_ERROR);
  EXPECT_NE(LastErrorText().find("DeviceUserLabel: its value holds a line break"), std::string::npos)
      << LastErrorText();
  EXPECT_EQ(Read(path), "kept\n") << "a save that left a setting out replaced the file";
  Outcome o = Save(h, path, 0);
  EXPECT_EQ(o.status, CAML_STATUS_DEVICE_ERROR);
  EXPECT_EQ(o.count, 1u);
  EXPECT_NE(o.report.find("not saved\tDeviceUserLabel\tits value holds a line break\n"), std::string::npos) << o.report;

  o = Save(h, path, BRINDLE_SAVE_PARTIAL);
  EXPECT_EQ(o.status, CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(o.count, 1u);
  EXPECT_NE(Read(path).find("\nGain\t"), std::string::npos);
  EXPECT_EQ(Read(path).find("DeviceUserLabel"), std::string::npos);
  // Nothing is left beside the target.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST_F(Configuration, RefusedLinesAreTriedAgainAfterTheRest) {
  StartCameras({"CFG4"});
  CAML_HANDLE h = Connect("CFG4");
  ASSERT_NE(h, nullptr);
  // The frame count is not available until the mode that uses it is set, two lines further down;
  // the trigger source is meant for the selector value given before it.
  const std::string path = Write("order.txt",
                                 "# Device = Brindle::CamSim-CL -- serial number X\n"
                                 "AcquisitionFrameCount\t7\n"
                                 "TriggerSelector\tAcquisitionStart\n"
                                 "TriggerSource\tCC1\n"
                                 "AcquisitionMode\tMultiFrame\n"
                                 "TriggerSelector\tFrameStart\n"
                                 "DeviceLinkBaudRate\tBaud115200\n");
  const Outcome o = Load(h, path, 0);
  EXPECT_EQ(o.status, CAML_STATUS_OK) << o.report << LastErrorText();
  EXPECT_EQ(o.count, 0u) << o.report;
  EXPECT_EQ(Value(h, "AcquisitionFrameCount"), "7");
  EXPECT_EQ(Value(h, "TriggerSelector"), "FrameStart");
  Set(h, "TriggerSelector", "AcquisitionStart");
  EXPECT_EQ(Value(h, "TriggerSource"), "CC1");
  // The link's rate is never written by a load.
  EXPECT_NE(o.report.find("note\t\tDeviceLinkBaudRate was not written"), std::string::npos) << o.report;
  EXPECT_EQ(Value(h, "DeviceLinkBaudRate"), "Baud9600");
}

TEST_F(Configuration, AnotherModelIsRefusedUnlessForcedAndADryRunWritesNothing) {
  StartCameras({"CFG5"});
  CAML_HANDLE h = Connect("CFG5");
  ASSERT_NE(h, nullptr);
  const std::string other = Write("other.txt", "# Device = Someone::OtherModel -- serial number 1\nGain\t5\n");
  Outcome o = Load(h, other, 0);
  EXPECT_EQ(o.status, CAML_STATUS_BAD_PARAMETER);
  EXPECT_NE(LastErrorText().find("model OtherModel, this camera is a CamSim-CL"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Value(h, "Gain"), "0");
  o = Load(h, other, BRINDLE_LOAD_FORCE);
  EXPECT_EQ(o.status, CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(Value(h, "Gain"), "5");
  const std::string anonymous = Write("anonymous.txt", "Gain\t6\n");
  o = Load(h, anonymous, 0);
  EXPECT_EQ(o.status, CAML_STATUS_OK);
  EXPECT_NE(o.report.find("note\t\tthe file names no camera model"), std::string::npos) << o.report;

  // Saved, then changed on the camera: the dry run names each difference and changes nothing.
  Set(h, "TriggerSelector", "AcquisitionStart");
  Set(h, "TriggerSource", "CC2");
  const std::string path = (m_dir / "saved.txt").string();
  ASSERT_EQ(Api().Brindle_SaveFeatures(h, path.c_str()), CAML_STATUS_OK) << LastErrorText();
  Set(h, "Gain", "9");
  Set(h, "TriggerSource", "Software");
  Set(h, "TriggerSelector", "FrameStart");
  o = Load(h, path, BRINDLE_LOAD_DRY_RUN);
  EXPECT_EQ(o.status, CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(o.count, 3u) << o.report;
  for (const char* line : {"differs\tGain\t9\t6\n", "differs\tTriggerSource[TriggerSelector=AcquisitionStart]\tSoftware\tCC2\n",
                           "differs\tTriggerSelector\tFrameStart\tAcquisitionStart\n"})
    EXPECT_NE(o.report.find(line), std::string::npos) << line << " in\n" << o.report;
  EXPECT_EQ(Value(h, "Gain"), "9");
  EXPECT_EQ(Value(h, "TriggerSelector"), "FrameStart");
  Set(h, "TriggerSelector", "AcquisitionStart");
  EXPECT_EQ(Value(h, "TriggerSource"), "Software");
}

TEST_F(Configuration, LineEndsByteOrderMarkAndBlanksAreTakenAlike) {
  StartCameras({"CFG6"});
  CAML_HANDLE h = Connect("CFG6");
  ASSERT_NE(h, nullptr);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"LF", "Gain\t11\nBlackLevel\t-2\n"},
      {"CR only", "Gain\t11\rBlackLevel\t-2\r"},
      {"CRLF", "Gain\t11\r\nBlackLevel\t-2\r\n"},
      {"byte-order mark", "\xEF\xBB\xBFGain\t11\nBlackLevel\t-2"},
      {"blanks at both ends", "  Gain \t 11  \nBlackLevel\t-2 \t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(h, "Gain", "0");
    Set(h, "BlackLevel", "0");
    const Outcome o = Load(h, Write("text.txt", c.text), BRINDLE_LOAD_FORCE);
    EXPECT_EQ(o.status, CAML_STATUS_OK) << o.report << LastErrorText();
    EXPECT_EQ(Value(h, "Gain"), "11");
    EXPECT_EQ(Value(h, "BlackLevel"), "-2");
  }
  // A string keeps its blanks, as the save wrote them.
  Load(h, Write("label.txt", "DeviceUserLabel\t two words \n"), 0);
  EXPECT_EQ(Value(h, "DeviceUserLabel"), " two words ");
}

TEST_F(Configuration, ALoadIsBoundedAndCanBeCancelled) {
  StartCameras({"CFG7"});
  CAML_HANDLE h = Connect("CFG7");
  ASSERT_NE(h, nullptr);
  std::string tooLong = "Gain\t3\n";
  for (int i = 0; i < 65536; ++i) tooLong += "# filler\n";
  const Outcome o = Load(h, Write("long.txt", tooLong), 0);
  EXPECT_EQ(o.status, CAML_STATUS_BAD_PARAMETER);
  EXPECT_NE(LastErrorText().find("more than a configuration may have (65536)"), std::string::npos) << LastErrorText();
  EXPECT_EQ(Value(h, "Gain"), "0") << "nothing of a refused file is applied";

  EXPECT_EQ(Api().Brindle_CancelFeatureLoad(h), CAML_STATUS_NOT_READY) << "no load runs";
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "Gain\t" + std::to_string(i % 40) + "\n";
  const std::string path = Write("many.txt", many);
  Outcome cancelled{};
  std::string reason;
  std::thread loader([&] {
    cancelled = Load(h, path, BRINDLE_LOAD_FORCE);
    reason = LastErrorText();
  });
  const bool asked = Within(std::chrono::seconds(20), [&] { return Api().Brindle_CancelFeatureLoad(h) == CAML_STATUS_OK; });
  loader.join();
  ASSERT_TRUE(asked);
  EXPECT_EQ(cancelled.status, CAML_STATUS_DEVICE_ERROR);
  EXPECT_NE(reason.find("The load was cancelled after"), std::string::npos) << reason;
  EXPECT_EQ(Api().Brindle_CancelFeatureLoad(h), CAML_STATUS_NOT_READY) << "a cancel outlived its load";
  EXPECT_EQ(Load(h, Write("one.txt", "Gain\t4\n"), BRINDLE_LOAD_FORCE).status, CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(Value(h, "Gain"), "4");
}

TEST_F(Configuration, TargetsThatAreNoPlainFilesAreRefused) {
  StartCameras({"CFG8"});
  CAML_HANDLE h = Connect("CFG8");
  ASSERT_NE(h, nullptr);
  const std::string victim = Write("victim.txt", "untouched\n");
  const std::string fifo = (m_dir / "fifo").string();
  const std::string link = (m_dir / "link.txt").string();
  ASSERT_TRUE(MakeFifo(fifo));
  ASSERT_TRUE(MakeSymlink(victim, link));
#ifdef _WIN32
  const std::string device = "NUL";
#else
  const std::string device = "/dev/null";
#endif
  for (const std::string& target : {fifo, link, device, m_dir.string()}) {
    SCOPED_TRACE(target);
    const CAML_STATUS status = Api().Brindle_SaveFeatures(h, target.c_str());
#ifdef _WIN32
    // Wine shows no reparse point on a link to a file: the link is replaced, never written through.
    if (target == link && status == CAML_STATUS_OK) continue;
#endif
    EXPECT_EQ(status, CAML_STATUS_FILE_ERROR);
    EXPECT_NE(LastErrorText().find("not a regular file"), std::string::npos) << LastErrorText();
  }
  EXPECT_EQ(Read(victim), "untouched\n");
  // A planted file under the old fixed temporary name is not written through either.
  ASSERT_TRUE(MakeSymlink(victim, (m_dir / "cfg.txt.part").string()));
  const std::string path = (m_dir / "cfg.txt").string();
  ASSERT_EQ(Api().Brindle_SaveFeatures(h, path.c_str()), CAML_STATUS_OK) << LastErrorText();
  EXPECT_EQ(Read(victim), "untouched\n");
  EXPECT_NE(Read(path).find("\nGain\t"), std::string::npos);
  // A FIFO is not waited on by a load either.
  uint32_t failed = 0;
  EXPECT_EQ(Api().Brindle_LoadFeatures(h, fifo.c_str(), &failed, nullptr, 0, nullptr), CAML_STATUS_FILE_ERROR);
}

TEST_F(Configuration, OtherCallsOnTheHandleGetTheirTurnBetweenLines) {
  StartCameras({"CFG9"});
  CAML_HANDLE h = Connect("CFG9");
  ASSERT_NE(h, nullptr);
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "Gain\t" + std::to_string(i % 40) + "\n";
  const std::string path = Write("many.txt", many);

  // Reads begun once the load has started finish while it still runs.
  std::atomic<bool> started{false}, done{false};
  Outcome loaded{};
  std::thread loader([&] {
    started = true;
    loaded = Load(h, path, BRINDLE_LOAD_FORCE);
    done = true;
  });
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return started.load(); }));
  int readsDuringTheLoad = 0;
  while (!done && readsDuringTheLoad < 5) {
    int64_t gain = -1;
    EXPECT_EQ(Api().Brindle_GetInteger(h, "Gain", &gain), CAML_STATUS_OK) << LastErrorText();
    if (!done) ++readsDuringTheLoad;
  }
  loader.join();
  EXPECT_EQ(loaded.status, CAML_STATUS_OK) << loaded.report;
  EXPECT_EQ(readsDuringTheLoad, 5) << "reads of another thread waited for the whole load";

  // A handle destroyed between two lines ends the load; nothing of the handle is touched again.
  Outcome ended{};
  done = false;
  std::thread second([&] {
    ended = Load(h, path, BRINDLE_LOAD_FORCE);
    done = true;
  });
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] {
    int64_t gain = -1;
    return Api().Brindle_GetInteger(h, "Gain", &gain) == CAML_STATUS_OK && gain > 0;
  }));
  EXPECT_EQ(Api().OX_CamL_DestroyHandle(h), CAML_STATUS_OK);
  m_handles.clear();
  second.join();
  EXPECT_EQ(ended.status, CAML_STATUS_BAD_HANDLE);
}
