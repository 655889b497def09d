// Device control without a camera: set-up and teardown, the composed device identifier, and what
// every operation answers with no connection, no port object or null outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "DeviceControl/DeviceControl.h"
#include "LogCapture.h"
#include "Platform/Environment.h"

namespace {

CamL_DEV_INFO Record(const std::string& port, const std::string& man, const std::string& fam, const std::string& model,
                     const std::string& ver, const std::string& serial) {
  CamL_DEV_INFO e;
  std::memset(&e, 0, sizeof(e));
  std::memcpy(e.chPortName, port.data(), std::min<size_t>(port.size(), 64));
  std::memcpy(e.chManufacturerName, man.data(), std::min<size_t>(man.size(), 64));
  std::memcpy(e.chFamilyName, fam.data(), std::min<size_t>(fam.size(), 64));
  std::memcpy(e.chModelName, model.data(), std::min<size_t>(model.size(), 64));
  std::memcpy(e.chDeviceVersion, ver.data(), std::min<size_t>(ver.size(), 64));
  std::memcpy(e.chSerialNumber, serial.data(), std::min<size_t>(serial.size(), 64));
  return e;
}

// Sets an environment variable for one scope and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    char buf[4096] = {};
    m_had = brindle::platform::GetEnv(name, buf, sizeof(buf));
    m_old = buf;
    brindle::platform::SetEnv(name, value);
  }
  ~ScopedEnv() { brindle::platform::SetEnv(m_name, m_had ? m_old.c_str() : nullptr); }

 private:
  const char* m_name;
  bool m_had;
  std::string m_old;
};

// A port identifier that no provider can open.
const char kAbsentPort[] = "brindle-test-absent-port";

TEST(DeviceControlSetUp, ComposesNameAndDeviceIdentifier) {
  devctltest::LogCapture log;
  {
    ScopedEnv env("ZOZOZ_GENICAM_CLPROTOCOL", nullptr);
    CDeviceControl dc;
    EXPECT_EQ(dc.Init(nullptr), CAML_STATUS_BAD_PARAMETER);
    EXPECT_EQ(dc.m_CLPort, nullptr);
    const CamL_DEV_INFO rec = Record("COM3", "M", "F", "X1", "1.0", "00A1");
    ASSERT_EQ(dc.Init(&rec), CAML_STATUS_OK);
    EXPECT_STREQ(dc.m_chDevName, "COM3(00A1)");
    EXPECT_STREQ(dc.m_chDevID, "/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#00A1");
    EXPECT_EQ(std::memcmp(&dc.m_stDevInfo, &rec, sizeof(rec)), 0);
    ASSERT_NE(dc.m_pXmlBuf, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(dc.m_pXmlBuf) % 32, 0u);
    EXPECT_NE(dc.m_CLPort, nullptr);
    EXPECT_EQ(dc.m_bConnected.load(), 0u);
  }
  {
    ScopedEnv env("ZOZOZ_GENICAM_CLPROTOCOL", "D:\\clp");
    CDeviceControl dc;
    const CamL_DEV_INFO rec = Record("COM3", "M", "F", "X1", "1.0", "123");
    ASSERT_EQ(dc.Init(&rec), CAML_STATUS_OK);
    EXPECT_STREQ(dc.m_chDevID, "D:\\clp/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#123");
  }
  const devctltest::LogRecord* r = log.Find("ConnectedDevID=/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#00A1");
  ASSERT_NE(r, nullptr) << log.Dump();
  EXPECT_EQ(r->level, "Info");
  EXPECT_EQ(r->devId, "COM3(00A1)");
  EXPECT_EQ(r->function, "Init");
  EXPECT_EQ(log.Records().size(), 2u) << log.Dump();  // the null record writes none
}

TEST(DeviceControlSetUp, FullFieldsFitAndAnOverlongIdentifierIsRefused) {
  ScopedEnv env("ZOZOZ_GENICAM_CLPROTOCOL", nullptr);
  const std::string f64(64, 'z');
  // Every field fills its 64 bytes (no zero byte): read up to the field's end, never past it.
  CamL_DEV_INFO full = Record(f64, "m", "f", "x", "v", f64);
  std::memset(full.nReserved, 'R', sizeof(full.nReserved));
  {
    CDeviceControl dc;
    ASSERT_EQ(dc.Init(&full), CAML_STATUS_OK);
    EXPECT_EQ(std::string(dc.m_chDevName), f64 + "(" + f64 + ")");
  }
  // Five fields of 64 plus the fixed parts pass 255 characters: refused, object torn down.
  const CamL_DEV_INFO big = Record("COM1", f64, f64, f64, f64, "S");
  CDeviceControl dc;
  EXPECT_EQ(dc.Init(&big), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.m_CLPort, nullptr);
  EXPECT_EQ(dc.m_pXmlBuf, nullptr);
  EXPECT_EQ(dc.m_chDevID[0], '\0');
  // A long module directory alone does it too.
  ScopedEnv longDir("ZOZOZ_GENICAM_CLPROTOCOL", std::string(300, 'd').c_str());
  const CamL_DEV_INFO rec = Record("COM1", "M", "F", "X", "1", "S");
  EXPECT_EQ(dc.Init(&rec), CAML_STATUS_BAD_PARAMETER);
}

TEST(DeviceControlSetUp, UnconnectedOperationsFailCleanly) {
  CDeviceControl dc;
  const CamL_DEV_INFO rec = Record(kAbsentPort, "M", "F", "X", "1", "S");
  ASSERT_EQ(dc.Init(&rec), CAML_STATUS_OK);

  // Never connected: no XML, nothing to wait for.
  uint8_t xml[4] = {9, 9, 9, 9};
  uint32_t len = 77;
  EXPECT_EQ(dc.GetGenICamXML(xml, sizeof(xml), &len), CAML_STATUS_OK);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(xml[0], 9);
  EXPECT_EQ(dc.GetGenICamXML(nullptr, 4, &len), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.GetGenICamXML(xml, 4, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.DisConnectDevice(), CAML_STATUS_OK);

  // A register access without an open port fails and leaves the port lock free for other threads.
  uint8_t buf[4] = {};
  const CAML_STATUS read = dc.ReadMem(0, 4, buf);
  EXPECT_TRUE(read == CAML_STATUS_DEVICE_ERROR || read == CAML_STATUS_UNKNOWN_ERROR) << std::hex << read;
  const CAML_STATUS write = dc.WriteMem(0x10000, buf, 4);
  EXPECT_TRUE(write == CAML_STATUS_DEVICE_ERROR || write == CAML_STATUS_UNKNOWN_ERROR) << std::hex << write;
  bool free = false;
  std::thread([&] {
    free = dc.m_csPortLock.TryEnter();
    if (free) dc.m_csPortLock.Leave();
  }).join();
  EXPECT_TRUE(free);

  // Null outputs are refused before anything is sent.
  EXPECT_EQ(dc.ReadMem(0, 4, nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.WriteMem(0, nullptr, 4), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.GetDeviceBaudrate(nullptr), CAML_STATUS_BAD_PARAMETER);
  EXPECT_EQ(dc.GetSupportedBaudrates(nullptr), CAML_STATUS_BAD_PARAMETER);

  // The baud calls open the port for themselves; a port that cannot be opened is their result.
  CLProtocol::CCLPort* before = dc.m_CLPort;
  uint32_t rate = 0xDEAD;
  EXPECT_EQ(dc.GetDeviceBaudrate(&rate), CAML_STATUS_CONNECT_FAILED);
  EXPECT_EQ(rate, 0xDEADu);
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_115200), CAML_STATUS_CONNECT_FAILED);
  EXPECT_EQ(dc.GetSupportedBaudrates(&rate), CAML_STATUS_CONNECT_FAILED);
  EXPECT_EQ(g_bDevConnected.load(), 0);
  EXPECT_EQ(dc.m_CLPort, before);  // a failed temporary connection has nothing to reset
  EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_CONNECT_FAILED);
  EXPECT_FALSE(dc.IsConnected());
}

TEST(DeviceControlSetUp, NoPortObjectIsNoResource) {
  CDeviceControl dc;
  const CamL_DEV_INFO rec = Record(kAbsentPort, "M", "F", "X", "1", "S");
  ASSERT_EQ(dc.Init(&rec), CAML_STATUS_OK);
  // As after a port reset that could not allocate a new object.
  delete dc.m_CLPort;
  dc.m_CLPort = nullptr;
  uint8_t buf[4] = {};
  uint32_t value = 0;
  EXPECT_EQ(dc.ConnectDevice(), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.CLPortConnectDevice(), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.ReadMem(0, 4, buf), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.WriteMem(0, buf, 4), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.SetDeviceBaudrate(CAML_BAUDRATE_9600), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.GetDeviceBaudrate(&value), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.GetSupportedBaudrates(&value), CAML_STATUS_NO_RESOURCE);
  EXPECT_EQ(dc.SetSerialTimeOut(100), CAML_STATUS_NO_RESOURCE);
  // A reset gives it a fresh object again; teardown runs twice without harm.
  EXPECT_EQ(dc.ResetPort(), CAML_STATUS_OK);
  EXPECT_NE(dc.m_CLPort, nullptr);
  EXPECT_EQ(dc.DeInit(), CAML_STATUS_OK);
  EXPECT_EQ(dc.DeInit(), CAML_STATUS_OK);
  EXPECT_EQ(dc.m_CLPort, nullptr);
}

}  // namespace
