/*
 * Checks how a device string becomes a port number and line settings, by comparing tables of texts
 * with expected results. IsUnusableDeviceString is asked on its own; the other tests go through
 * ParsePortDevice. Its port comes from the prefix alone and its settings from the fields after it,
 * so a text can name port 1 and still have no settings. The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "serial/port_device.h"

namespace ospush7 {
namespace {

using std::chrono::milliseconds;

// The empty text and the texts holding * or ? are unusable, even where the fields before them are
// well formed. A single blank passes, so the text is not trimmed before it is judged.
TEST(PortDeviceTest, StringsThatFailFirst) {
  EXPECT_TRUE(IsUnusableDeviceString(""));
  EXPECT_TRUE(IsUnusableDeviceString("COM1:9600,O,8,1,RS,CS,DS*"));
  EXPECT_TRUE(IsUnusableDeviceString("COM?:9600,O,8,1"));
  EXPECT_FALSE(IsUnusableDeviceString("COM1:9600,O,8,1,RS,CS,DS"));
  EXPECT_FALSE(IsUnusableDeviceString(" "));
}

TEST(PortDeviceTest, ThePrefixNamesThePort) {
  struct Case {
    std::string text;
    int port;
  };
  const Case cases[] = {
      {"COM1:9600,O,8,1,RS,CS,DS", 1},
      {"COM2:9600,O,8,1,RS,CS,DS", 2},
      {"com2:x", 2},  // the port is known before the fields are judged
      {"COM3:9600,O,8,1,RS,CS,DS", 0},
      {"LPT1:9600,O,8,1", 0},
      {" COM1:9600,O,8,1", 0},  // blanks are skipped before fields only
      {"COM1", 0},
      {"COM1;9600,O,8,1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParsePortDevice(c.text).port, c.port);
  }
}

TEST(PortDeviceTest, TheProgramsStringsInAnyCase) {
  for (const std::string text :
       {"COM1:9600,O,8,1,RS,CS,DS", "com2:9600,o,8,1,rs,cs,ds", "Com1:9600,o,8,1,Rs,cS,Ds"}) {
    SCOPED_TRACE(text);
    const PortDevice device = ParsePortDevice(text);
    // ASSERT rather than EXPECT, because the lines below dereference the settings.
    ASSERT_TRUE(device.settings);
    EXPECT_EQ(device.settings->line,
              (LineFormat{.baud = 9600, .data_bits = 8, .parity = Parity::kOdd, .stop_bits = 1}));
    // RS works in reverse: naming it leaves RTS off. CS and DS without a number mean a wait of 0
    // ms.
    EXPECT_FALSE(device.settings->rts_on);
    EXPECT_EQ(device.settings->cts_wait, milliseconds(0));
    EXPECT_EQ(device.settings->dsr_wait, milliseconds(0));
  }
}

TEST(PortDeviceTest, AcceptedFieldsAndOptions) {
  struct Case {
    std::string text;
    bool rts_on;
    milliseconds cts_wait;
    milliseconds dsr_wait;
  };
  // Without RS, rts_on stays true. A later option replaces an earlier one of its kind, so CS5,CS
  // ends with a wait of 0.
  const Case cases[] = {
      {"COM1: 9600,\tO,\n8, \t\n1, RS,  CS,\tDS", false, milliseconds(0), milliseconds(0)},
      {"COM1:9600,O,8,1", true, milliseconds(0), milliseconds(0)},
      {"COM1:9600,O,8,1,CS250,DS1000", true, milliseconds(250), milliseconds(1000)},
      {"COM1:9600,O,8,1,DS0,RS,CS65535", false, milliseconds(65535), milliseconds(0)},
      {"COM1:9600,O,8,1,CS5,CS", true, milliseconds(0), milliseconds(0)},  // left to right
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const PortDevice device = ParsePortDevice(c.text);
    EXPECT_EQ(device.port, 1);
    ASSERT_TRUE(device.settings);
    EXPECT_EQ(device.settings->rts_on, c.rts_on);
    EXPECT_EQ(device.settings->cts_wait, c.cts_wait);
    EXPECT_EQ(device.settings->dsr_wait, c.dsr_wait);
  }
}

TEST(PortDeviceTest, EveryOtherFormIsRefused) {
  // CS65536 is one past the largest wait accepted above. The last text is given its length, 19, so
  // that the NUL after its 18 visible characters belongs to it.
  const std::string texts[] = {
      "COM1:",
      "COM1:9600,O,8",              // a line field missing
      "COM1:9600,O,8,1,",           // trailing comma
      "COM1:9600,O,8,1,RS,,DS",     // empty option
      "COM1:9600,,8,1",             // empty field
      "COM1:9600 ,O,8,1",           // text after a value
      "COM1:9600,O,8,1,RS,CS,DS ",  // blank after the last value
      "COM1:4800,O,8,1",
      "COM1:09600,O,8,1",
      "COM1:9600,E,8,1",
      "COM1:9600,N,8,1",
      "COM1:9600,O,7,1",
      "COM1:9600,O,8,2",
      "COM1:9600,O,8,1,RS5",
      "COM1:9600,O,8,1,CD",
      "COM1:9600,O,8,1,LF",
      "COM1:9600,O,8,1,CS65536",
      "COM1:9600,O,8,1,CS-1",
      "COM1:9600,O,8,1,DS1X",
      "COM1:9600,O,8,1,R S",
      std::string("COM1:9600,O,8,1,RS\0", 19),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const PortDevice device = ParsePortDevice(text);
    EXPECT_EQ(device.port, 1);
    EXPECT_FALSE(device.settings);
  }
}

}  // namespace
}  // namespace ospush7
