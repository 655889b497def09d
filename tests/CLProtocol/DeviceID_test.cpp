#include <gtest/gtest.h>

#include <string>

#include "GenICam/CLProtocol/CCLPort.h"

using CLProtocol::CDeviceID;

TEST(DeviceID, ParsesTheSevenFields) {
  CDeviceID id;
  ASSERT_TRUE(id.FromString("D:\\clp/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#123"));
  EXPECT_EQ(id.GetDirectory(), "D:\\clp/Win64_x64");
  EXPECT_EQ(id.GetModuleName(), "GenCP_MD_VC120_v3_0_OX.dll");
  EXPECT_EQ(id.GetCameraManufacturer(), "M");
  EXPECT_EQ(id.GetCameraFamily(), "F");
  EXPECT_EQ(id.GetCameraModel(), "X1");
  EXPECT_EQ(id.GetCameraVersion(), "1.0");
  EXPECT_EQ(id.GetCameraSerialNumber(), "123");
  EXPECT_EQ(id.ToString(), "D:\\clp/Win64_x64#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#123");
  // An empty directory is allowed (the variable that names it may be unset).
  EXPECT_TRUE(id.FromString("#GenCP_MD_VC120_v3_0_OX.dll#M#F#X1#1.0#123"));
}

TEST(DeviceID, MalformedTextIsReportedNotFatal) {
  const std::string longField(CDeviceID::kMaxFieldLength + 1, 'x');
  struct Case {
    std::string text;
    bool fieldsKept;  // the camera fields are still readable (only a field count error clears them)
  } cases[] = {
      {"", false},
      {"no separators at all", false},
      {"d#m#a#b#c#d", false},           // six fields
      {"d#m#a#b#c#d#e#f", false},       // eight fields
      {"d##a#b#c#d#e", true},           // no module
      {"d#m#a##c#d#e", true},           // empty family
      {"d#m#a#b#c#d#", true},           // empty serial
      {"d#m#a#b#c#d#" + longField, true},
      {std::string(5000, '#'), false},
  };
  for (const Case& c : cases) {
    CDeviceID id;
    EXPECT_FALSE(id.FromString(c.text)) << c.text.substr(0, 40);
    EXPECT_EQ(!id.GetCameraManufacturer().empty(), c.fieldsKept) << c.text.substr(0, 40);
  }
  CDeviceID id;
  EXPECT_FALSE(id.FromString("d#m#a#b#c#d#" + longField));
  EXPECT_EQ(id.GetCameraSerialNumber(), longField);  // callers report what is too long
}
