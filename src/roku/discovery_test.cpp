#include "roku/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/recording_platform.h"

namespace zapline {
namespace {

using testing::RecordingPlatform;

std::string RokuAnswer(const std::string& ip, const std::string& serial) {
  return "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nST: roku:ecp\r\n"
         "LOCATION: http://" +
         ip + ":8060/\r\nUSN: uuid:roku:ecp:" + serial + "\r\n\r\n";
}

TEST(SearchRequestTest, AsksEveryRokuOnce) {
  EXPECT_EQ(SearchRequest(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
            "MX: 3\r\nST: roku:ecp\r\n\r\n");
  const platform::DatagramSearch search = RokuSearch();
  EXPECT_EQ(search.address, "239.255.255.250");
  EXPECT_EQ(search.port, "1900");
  EXPECT_EQ(search.message, SearchRequest());
  EXPECT_EQ(search.sends, 2u);
  EXPECT_GT(search.spacingMs, 0u);
  EXPECT_LE(search.waitMs, 5000u);
  EXPECT_GT(search.mostAnswers, 0u);
  EXPECT_GT(search.mostBytes, 0u);
}

TEST(ReadSearchAnswerTest, ReadsRokuAnswersAndRefusesTheRest) {
  struct Case {
    const char* answer;
    bool read;
    const char* host;
    const char* port;
    const char* serial;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.5:8060/\r\n"
       "USN: uuid:roku:ecp:YN00AB123456\r\n\r\n",
       true, "127.0.0.5", "8060", "YN00AB123456"},
      // Header names and the ST value in any case, blanks around values,
      // bare LF line ends.
      {"HTTP/1.1 200 OK\nst:ROKU:ECP\nlocation:   http://127.0.0.6:8061/ \nusn: "
       "uuid:roku:ecp:X1\n\n",
       true, "127.0.0.6", "8061", "X1"},
      {"HTTP/1.1 200 OK\r\nLocation: http://127.0.0.7/\r\nUsn: uuid:roku:ecp:S7\r\n"
       "St: roku:ecp\r\n\r\n",
       true, "127.0.0.7", "8060", "S7"},
      // Real boxes' answers, verbatim: a Roku OS 9.2.0 box with LF alone
      // and its WAKEUP and device-group lines; Roku's documented answer,
      // "Location" in mixed case and no empty line at the end.
      {"HTTP/1.1 200 OK\nCache-Control: max-age=3600\nST: roku:ecp\nUSN: "
       "uuid:roku:ecp:YN00XF7876856\nExt:\nServer: Roku/9.2.0 UPnP/1.0 Roku/9.2.0\nLOCATION: "
       "http://127.0.0.1:8060/\ndevice-group.roku.com: DD45456B11E45456E51\nWAKEUP: "
       "MAC=e6-48-b0-c7-42-5c;Timeout=10\n\n",
       true, "127.0.0.1", "8060", "YN00XF7876856"},
      {"HTTP/1.1 200 OK\nCache-Control: max-age=3600\nST: roku:ecp\nLocation: "
       "http://192.168.1.134:8060/\nUSN: uuid:roku:ecp:P0A070000007\n",
       true, "192.168.1.134", "8060", "P0A070000007"},
      // Another device.
      {"HTTP/1.1 200 OK\r\nST: urn:dial-multiscreen-org:service:dial:1\r\n"
       "LOCATION: http://127.0.0.8:8060/\r\nUSN: uuid:roku:ecp:S8\r\n\r\n",
       false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: http://127.0.0.8:80/\r\n"
       "USN: uuid:1234::upnp:rootdevice\r\n\r\n",
       false, "", "", ""},
      // Malformed: no status 200, a search rather than an answer, no ST,
      // no or a bad LOCATION, no or a bad USN, an empty serial.
      {"HTTP/1.1 404 Not Found\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:8060/\r\n"
       "USN: uuid:roku:ecp:S9\r\n\r\n",
       false, "", "", ""},
      {"M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: roku:ecp\r\n\r\n", false, "", "",
       ""},
      {"HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.9:8060/\r\nUSN: uuid:roku:ecp:S9\r\n\r\n",
       false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nUSN: uuid:roku:ecp:S9\r\n\r\n", false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: ftp://127.0.0.9/\r\nUSN: "
       "uuid:roku:ecp:S9\r\n\r\n",
       false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:80x/\r\nUSN: "
       "uuid:roku:ecp:S9\r\n\r\n",
       false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:8060/\r\n\r\n", false, "", "",
       ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:8060/\r\n"
       "USN: uuid:roku:ecp:\r\n\r\n",
       false, "", "", ""},
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:8060/\r\n"
       "USN: uuid:roku:ecp:S 9\x1b[2J\r\n\r\n",
       false, "", "", ""},
      // A header after the empty line is body, not head.
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.9:8060/\r\n\r\n"
       "USN: uuid:roku:ecp:S9\r\n",
       false, "", "", ""},
      {"", false, "", "", ""},
      {"HTTP/1.1 200", false, "", "", ""},
      // A line without a colon is no header, whatever it says.
      {"HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.10:8060/\r\n"
       "USN: uuid:roku:ecp:S10\r\nST\r\nUSN\r\nLOCATION\r\n\r\n",
       true, "127.0.0.10", "8060", "S10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    FoundBox box;
    ASSERT_EQ(ReadSearchAnswer(c.answer, box), c.read);
    EXPECT_EQ(box.host, c.host);
    EXPECT_EQ(box.port, c.port);
    EXPECT_EQ(box.serial, c.serial);
  }
}

// A serial is 1 to 64 letters and digits.
TEST(ReadSearchAnswerTest, SerialsUpToSixtyFourCharacters) {
  for (const auto& [serial, read] : {std::pair{std::string(64, 'Y'), true},
                                     {std::string(63, '7') + "Z", true},
                                     {std::string(65, 'Y'), false}}) {
    FoundBox box;
    EXPECT_EQ(ReadSearchAnswer(RokuAnswer("127.0.0.11", serial), box), read) << serial.size();
    EXPECT_EQ(box.serial, read ? serial : "");
  }
}

std::vector<std::string> Listed(const std::vector<FoundBox>& boxes) {
  std::vector<std::string> listed;
  for (const FoundBox& box : boxes) listed.push_back(box.host + ":" + box.port + " " + box.serial);
  return listed;
}

TEST(FindBoxesTest, SearchesTwiceAndListsEachRokuOnce) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  os.network.AnswerSearch(0, {"127.0.0.5", RokuAnswer("127.0.0.5", "AAA1")});
  os.network.AnswerSearch(0, {"127.0.0.20",
                              "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n"
                              "LOCATION: http://127.0.0.20:80/\r\n"
                              "USN: uuid:tv::upnp:rootdevice\r\n\r\n"});
  os.network.AnswerSearch(0, {"127.0.0.21", "garbage"});
  os.network.AnswerSearch(1, {"127.0.0.5", RokuAnswer("127.0.0.5", "AAA1")});
  // Lost the first time: only the second send gets its answer.
  os.network.AnswerSearch(1, {"127.0.0.6", RokuAnswer("127.0.0.6", "BBB2")});
  // Its own answer again, the second time: one box.
  EXPECT_EQ(Listed(FindBoxes()),
            (std::vector<std::string>{"127.0.0.5:8060 AAA1", "127.0.0.6:8060 BBB2"}));
  ASSERT_EQ(os.network.Searches().size(), 1u);
  const auto& sent = os.network.Searches()[0].sent;
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& datagram : sent) EXPECT_EQ(datagram.bytes, SearchRequest());
  EXPECT_EQ(os.Events(), std::vector<std::string>(2, "datagram to 239.255.255.250:1900"));
}

TEST(FindBoxesTest, NoAnswerFindsNothing) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  EXPECT_TRUE(FindBoxes().empty());
  EXPECT_EQ(os.network.Searches().size(), 1u);
}

TEST(BoxesInTest, KeepsAtMostTheCapOfBoxes) {
  std::vector<platform::Datagram> answers;
  for (std::size_t i = 0; i < kMostSearchAnswers + 5; ++i)
    answers.push_back({"127.0.0.5", RokuAnswer("127.0.0.5", "S" + std::to_string(i))});
  EXPECT_EQ(BoxesIn(answers, true).size(), kMostSearchAnswers);
}

// An answer stands for a box only from the address it names, an ordinary
// one; a serial that two addresses claim stands for none.
TEST(BoxesInTest, ForgedAnswersOfEachKindStandForNoBox) {
  const struct {
    const char* label;
    std::vector<platform::Datagram> answers;
    bool loopback;
    std::vector<std::string> listed;
  } cases[] = {
      {"from the address it names",
       {{"127.0.0.5", RokuAnswer("127.0.0.5", "R1")}},
       true,
       {"127.0.0.5:8060 R1"}},
      {"from another host", {{"127.0.0.9", RokuAnswer("127.0.0.5", "R1")}}, true, {}},
      {"naming loopback, given no loopback address",
       {{"127.0.0.5", RokuAnswer("127.0.0.5", "R1")}},
       false,
       {}},
      {"an ordinary address",
       {{"10.1.2.3", RokuAnswer("10.1.2.3", "R1")}},
       false,
       {"10.1.2.3:8060 R1"}},
      {"the unspecified address", {{"0.0.0.0", RokuAnswer("0.0.0.0", "R1")}}, true, {}},
      {"0.x", {{"0.1.2.3", RokuAnswer("0.1.2.3", "R1")}}, true, {}},
      {"broadcast", {{"255.255.255.255", RokuAnswer("255.255.255.255", "R1")}}, true, {}},
      {"reserved", {{"240.0.0.1", RokuAnswer("240.0.0.1", "R1")}}, true, {}},
      {"multicast", {{"239.255.255.250", RokuAnswer("239.255.255.250", "R1")}}, true, {}},
      {"the lowest multicast", {{"224.0.0.1", RokuAnswer("224.0.0.1", "R1")}}, true, {}},
      {"the highest unicast",
       {{"223.255.255.254", RokuAnswer("223.255.255.254", "R1")}},
       false,
       {"223.255.255.254:8060 R1"}},
      {"link-local", {{"169.254.10.20", RokuAnswer("169.254.10.20", "R1")}}, true, {}},
      {"beside link-local",
       {{"169.253.10.20", RokuAnswer("169.253.10.20", "R1")}},
       false,
       {"169.253.10.20:8060 R1"}},
      {"a leading zero", {{"127.0.0.5", RokuAnswer("127.0.0.05", "R1")}}, true, {}},
      {"IPv6 loopback", {{"127.0.0.1", RokuAnswer("[::1]", "R1")}}, true, {}},
      {"a host name", {{"127.0.0.1", RokuAnswer("localhost", "R1")}}, true, {}},
      {"one serial from two addresses",
       {{"127.0.0.5", RokuAnswer("127.0.0.5", "R1")},
        {"127.0.0.6", RokuAnswer("127.0.0.6", "R2")},
        {"127.0.0.7", RokuAnswer("127.0.0.7", "r1")}},
       true,
       {"127.0.0.6:8060 R2"}},
      {"one serial twice from one address",
       {{"127.0.0.5", RokuAnswer("127.0.0.5", "R1")}, {"127.0.0.5", RokuAnswer("127.0.0.5", "R1")}},
       true,
       {"127.0.0.5:8060 R1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Listed(BoxesIn(c.answers, c.loopback)), c.listed) << c.label;
  }
}

// Junk and forged answers, however many, leave room for the box's own.
TEST(FindBoxesTest, OnlyTrustedAnswersCountTowardTheCap) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  for (std::size_t i = 0; i < kMostSearchAnswers * 2; ++i) {
    os.network.AnswerSearch(0, {"127.0.0.9", i % 2 == 0 ? "junk" : RokuAnswer("127.0.0.5", "F1")});
  }
  os.network.AnswerSearch(0, {"127.0.0.6", RokuAnswer("127.0.0.6", "BBB2")}, 10);
  EXPECT_EQ(Listed(FindBoxes("127.0.0.2")), std::vector<std::string>{"127.0.0.6:8060 BBB2"});
}

TEST(BoxesInTest, AnAnswerCutAtTheByteCapIsDropped) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  // Padding pushes the USN beyond what a search reads of an answer.
  const std::string padded =
      "HTTP/1.1 200 OK\r\nST: roku:ecp\r\nLOCATION: http://127.0.0.5:8060/\r\n"
      "X-Padding: " +
      std::string(kMostAnswerBytes, 'p') + "\r\nUSN: uuid:roku:ecp:LONG1\r\n\r\n";
  os.network.AnswerSearch(0, {"127.0.0.5", padded});
  os.network.AnswerSearch(0, {"127.0.0.6", RokuAnswer("127.0.0.6", "SHORT1")});
  EXPECT_EQ(Listed(FindBoxes()), std::vector<std::string>{"127.0.0.6:8060 SHORT1"});
}

TEST(BoxOfSerialTest, IgnoresCaseOnly) {
  const std::vector<FoundBox> boxes = {{"127.0.0.5", "8060", "YN00AB"},
                                       {"127.0.0.6", "8060", "X2"}};
  ASSERT_NE(BoxOfSerial(boxes, "yn00ab"), nullptr);
  EXPECT_EQ(BoxOfSerial(boxes, "yn00ab")->host, "127.0.0.5");
  EXPECT_EQ(BoxOfSerial(boxes, "X2")->host, "127.0.0.6");
  EXPECT_EQ(BoxOfSerial(boxes, "X"), nullptr);
  EXPECT_EQ(BoxOfSerial(boxes, ""), nullptr);
}

std::string DeviceInfo(const std::string& serial) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<device-info>\n\t<serial-number>" + serial +
         "</serial-number>\n</device-info>\n";
}

// The one rule of the run and the check for the box that left an address:
// its answer and its device information, asked at its new address, give
// the stored serial.
TEST(MovedBoxTest, TheStoredSerialAtAnotherAddressOnTheEcpPort) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  using testing::Script;
  os.network.OnHost("127.0.0.6", "GET /query/device-info ", Script::Ok(DeviceInfo("yn02")));
  os.network.OnHost("127.0.0.5", "GET /query/device-info ", Script::Ok(DeviceInfo("YN01")));
  os.network.OnHost("127.0.0.9", "GET /query/device-info ", Script::Ok(DeviceInfo("YN99")));
  os.network.OnHost("127.0.0.10", "GET /query/device-info ", Script::Ok(DeviceInfo("YN07"), 500));
  os.network.OnHost("127.0.0.11", "GET /query/device-info ", Script::Ok("<device-info/>"));
  const std::vector<FoundBox> boxes = {
      {"127.0.0.5", "8060", "YN01"},  {"127.0.0.6", "8060", "YN02"}, {"roku.lan", "8060", "YN03"},
      {"127.0.0.8", "8061", "YN04"},  {"127.0.0.9", "8060", "YN06"}, {"127.0.0.10", "8060", "YN07"},
      {"127.0.0.11", "8060", "YN08"}, {"127.0.0.12", "8060", "YN09"}};
  const struct {
    const char* serial;
    const char* address;
    const char* found;  // its host; empty: none
  } cases[] = {
      {"YN02", "127.0.0.2", "127.0.0.6"},
      {"yn02", "127.0.0.2", "127.0.0.6"},
      {"YN01", "127.0.0.2", "127.0.0.5"},
      // Where the run has found nothing already.
      {"YN02", "127.0.0.6", ""},
      // Named by a host name, or on another port: no box a run could ask.
      {"YN03", "127.0.0.2", ""},
      {"YN04", "127.0.0.2", ""},
      // Its device information names another serial, is refused, names
      // none, or does not come.
      {"YN06", "127.0.0.2", ""},
      {"YN07", "127.0.0.2", ""},
      {"YN08", "127.0.0.2", ""},
      {"YN09", "127.0.0.2", ""},
      {"YN77", "127.0.0.2", ""},
      {"", "127.0.0.2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " " + c.address);
    const FoundBox* box = MovedBox(boxes, c.serial, c.address);
    EXPECT_EQ(box == nullptr ? std::string() : box->host, c.found);
  }
  EXPECT_TRUE(MovedBox({}, "YN02", "127.0.0.2") == nullptr);
}

// An answer's status line, LOCATION and serial, each at the edges of what
// is read: one byte either side of each bound.
TEST(SearchAnswerEdgesTest, TheStatusTheLocationAndTheSerialAtTheirBounds) {
  const auto answer = [](const std::string& status, const std::string& location,
                         const std::string& serial) {
    return status + "\r\nST: roku:ecp\r\nLOCATION: " + location +
           "\r\nUSN: uuid:roku:ecp:" + serial + "\r\n\r\n";
  };
  const std::string ok = "HTTP/1.1 200 OK";
  const std::string at = "http://127.0.0.9:8060/";
  const struct {
    const char* label;
    std::string answer;
    bool read;
  } cases[] = {
      {"HTTP/1.0", answer("HTTP/1.0 200 OK", at, "S9"), true},
      {"a status line cut after the version's dot", answer("HTTP/1.", at, "S9"), false},
      {"a status line of the version alone", answer("HTTP/1.1", at, "S9"), false},
      {"another protocol's 200", answer("RTSP/1.0 200 OK", at, "S9"), false},
      {"an empty host", answer(ok, "http:///", "S9"), false},
      {"an empty host with a port", answer(ok, "http://:8060/", "S9"), false},
      {"a host of 255 bytes", answer(ok, "http://" + std::string(255, 'r') + "/", "S9"), true},
      {"a host of 256 bytes", answer(ok, "http://" + std::string(256, 'r') + "/", "S9"), false},
      {"a blank in the host", answer(ok, "http://127.0.0.9 x:8060/", "S9"), false},
      {"a tab in the host", answer(ok, "http://127.0.0.9\tx:8060/", "S9"), false},
      {"a five-digit port", answer(ok, "http://127.0.0.9:18060/", "S9"), true},
      {"a six-digit port", answer(ok, "http://127.0.0.9:118060/", "S9"), false},
      {"the edge letters and digits", answer(ok, at, "AZaz09"), true},
      {"an @ in the serial", answer(ok, at, "S@9"), false},
      {"a [ in the serial", answer(ok, at, "S[9"), false},
      {"a ` in the serial", answer(ok, at, "S`9"), false},
      {"a { in the serial", answer(ok, at, "S{9"), false},
      {"a | in the serial", answer(ok, at, "S|9"), false},
      {"a } in the serial", answer(ok, at, "S}9"), false},
      {"a ~ in the serial", answer(ok, at, "S~9"), false},
      {"a DEL in the serial",
       answer(ok, at,
              "S\x7f"
              "9"),
       false},
      {"a / in the serial", answer(ok, at, "S/9"), false},
      {"a : in the serial", answer(ok, at, "S:9"), false},
  };
  for (const auto& c : cases) {
    FoundBox box;
    EXPECT_EQ(ReadSearchAnswer(c.answer, box), c.read) << c.label;
  }
}

// A box found by a host name, or on a port other than the ECP one, is none
// a run could ask, even where the device information at that host's port
// 8060 names the stored serial.
TEST(SearchAnswerEdgesTest, OnlyABoxAtAnAddressOnTheEcpPortIsFoundAgain) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  using testing::Script;
  for (const char* host : {"roku.lan", "127.0.0.8", "127.0.0.9"})
    os.network.OnHost(host, "GET /query/device-info ", Script::Ok(DeviceInfo("YN04")));
  const struct {
    FoundBox box;
    bool found;
  } cases[] = {
      {{"127.0.0.9", "8060", "YN04"}, true},
      {{"roku.lan", "8060", "YN04"}, false},
      {{"127.0.0.8", "8061", "YN04"}, false},
      {{"127.0.0.8", "80600", "YN04"}, false},
  };
  for (const auto& c : cases) {
    const FoundBox* box = MovedBox({c.box}, "YN04", "127.0.0.2");
    EXPECT_EQ(box != nullptr, c.found) << c.box.host << ":" << c.box.port;
  }
}

// A search asks MX 3: boxes answer within 3 s of the last send, which goes
// 250 ms after the first, and the search waits that long and no longer.
TEST(SearchAnswerEdgesTest, TheSearchTakesTheSpacingAndTheBoxesThreeSeconds) {
  RecordingPlatform os;
  const platform::ScopedPlatform scoped(os);
  os.network.AnswerSearch(1, {"127.0.0.5", RokuAnswer("127.0.0.5", "INTIME")}, 3000);
  os.network.AnswerSearch(1, {"127.0.0.6", RokuAnswer("127.0.0.6", "TOOLATE")}, 3001);
  const std::uint64_t start = os.MonotonicMs();
  EXPECT_EQ(Listed(FindBoxes()), std::vector<std::string>{"127.0.0.5:8060 INTIME"});
  EXPECT_EQ(os.MonotonicMs() - start, 3250u);
  ASSERT_EQ(os.network.Searches().size(), 1u);
  const auto& sent = os.network.Searches()[0].sent;
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].atMs - sent[0].atMs, 250u);
}

// An address a box may answer from, written as the system writes a
// sender's: each edge of the ranges left out, and loopback only when asked.
TEST(SearchAnswerEdgesTest, OrdinaryUnicastAddressesAtTheirEdges) {
  const struct {
    const char* host;
    bool ordinary;  // loopback not allowed
    bool loopback;  // loopback allowed
  } cases[] = {
      {"1.0.0.0", true, true},           {"0.255.255.255", false, false},
      {"223.255.255.255", true, true},   {"224.0.0.0", false, false},
      {"239.255.255.250", false, false}, {"255.255.255.255", false, false},
      {"169.254.1.1", false, false},     {"169.253.1.1", true, true},
      {"169.255.1.1", true, true},       {"126.255.255.255", true, true},
      {"127.0.0.1", false, true},        {"128.0.0.0", true, true},
      {"10.0.0.01", false, false},       {"127.0.0.05", false, false},
      {"010.0.0.1", false, false},       {"10.0.0.0", true, true},
      {"10.0.0.256", false, false},      {"10.0.0.1000", false, false},
      {"10.0.0", false, false},          {"10.0.0.1.2", false, false},
      {"10.0.0.", false, false},         {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrdinaryUnicast(c.host, false), c.ordinary) << c.host;
    EXPECT_EQ(OrdinaryUnicast(c.host, true), c.loopback) << c.host;
  }
  EXPECT_TRUE(IsLoopbackAddress("127.0.0.5"));
  EXPECT_FALSE(IsLoopbackAddress("127.0.0.05"));
  EXPECT_FALSE(IsLoopbackAddress("128.0.0.5"));
}

}  // namespace
}  // namespace zapline
