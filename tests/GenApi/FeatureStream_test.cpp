// What a save writes and what it names, by the state of each streamable feature: a table of small
// description fragments over a register space in memory.
#include <gtest/gtest.h>

#include <string>

#include "FeatureFixture.h"
#include "GenICam/GenApi/FeatureStream.h"

using namespace feature_test;

namespace {

// A streamable integer "F" with the given extra elements, over a 4-byte register at 0x100 of the
// given access; a selector "S" (with extras) selecting "G" at 0x200 + 4 * S.
std::string Fragment(const std::string& extra, const std::string& access, const std::string& selectorExtra) {
  return "<Integer Name=\"F\"><Streamable>Yes</Streamable>" + extra + "<pValue>FReg</pValue></Integer>\n"
         "<IntReg Name=\"FReg\"><Address>0x100</Address><Length>4</Length><AccessMode>" + access +
         "</AccessMode><pPort>Device</pPort><Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
         "<Integer Name=\"S\"><Streamable>Yes</Streamable>" + selectorExtra +
         "<pValue>SReg</pValue><Min>0</Min><Max>1</Max><pSelected>G</pSelected></Integer>\n"
         "<IntReg Name=\"SReg\"><Address>0x104</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
         "<Integer Name=\"G\"><Streamable>Yes</Streamable><pValue>GReg</pValue></Integer>\n"
         "<IntReg Name=\"GReg\"><pAddress>GAddress</pAddress><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
         "<Sign>Unsigned</Sign><Endianess>BigEndian</Endianess></IntReg>\n"
         "<IntSwissKnife Name=\"GAddress\"><pVariable Name=\"S\">SReg</pVariable><Formula>0x200 + 4 * S</Formula></IntSwissKnife>\n"
         "<Integer Name=\"One\"><Value>1</Value></Integer><Integer Name=\"Zero\"><Value>0</Value></Integer>\n";
}

std::string Names(const std::vector<GenApi::SFeatureProblem>& problems) {
  std::string out;
  for (const auto& p : problems) out += (out.empty() ? "" : ",") + p.Feature;
  return out;
}

}  // namespace

TEST(FeatureStream, EachStateOfAStreamableFeatureIsSavedOrNamed) {
  struct Case {
    const char* what;
    std::string extra, access, selectorExtra;
    bool saved;             // an "F\t..." line
    std::string leftOut;    // named and counted
    std::string notAvailable;
  };
  const Case cases[] = {
      {"read/write", "", "RW", "", true, "", ""},
      {"locked: saved all the same", "<pIsLocked>One</pIsLocked>", "RW", "", true, "", ""},
      {"read-only register", "", "RO", "", true, "", ""},
      {"write-only: named", "", "WO", "", false, "F", ""},
      {"not available now", "<pIsAvailable>Zero</pIsAvailable>", "RW", "", false, "", "F"},
      {"not implemented: no setting", "<pIsImplemented>Zero</pIsImplemented>", "RW", "", false, "", ""},
      {"selector not implemented", "", "RW", "<pIsImplemented>Zero</pIsImplemented>", true, "", ""},
      {"selector not available", "", "RW", "<pIsAvailable>Zero</pIsAvailable>", true, "", "G,S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MapPtr map = FromBody(Fragment(c.extra, c.access, c.selectorExtra));
    CMemoryPort port;
    port.Put32(0x100, 7);
    map->Connect(&port, "Device");
    const GenApi::SSaveResult r = GenApi::SaveFeatureStream(*map, {});
    EXPECT_EQ(r.Text.find("\nF\t7\n") != std::string::npos, c.saved) << r.Text;
    EXPECT_EQ(Names(r.LeftOut), c.leftOut);
    EXPECT_EQ(Names(r.NotAvailable), c.notAvailable);
  }
}
