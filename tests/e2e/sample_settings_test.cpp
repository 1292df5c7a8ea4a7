// The sample settings file that the packages ship: the program reads it as
// it is written, and its saves keep every comment and the password line.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "e2e.h"

namespace zapline::testing {
namespace {

std::string SampleText() {
  std::ifstream in(ZAPLINE_SAMPLE_SETTINGS, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read " + std::string(ZAPLINE_SAMPLE_SETTINGS));
  return text.str();
}

// The file's lines as the program keeps them: trimmed of blanks and control
// bytes at both ends, blank lines left out.
std::vector<std::string> Kept(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > 0x20; };
    const auto first = std::find_if(line.begin(), line.end(), keep);
    const auto last = std::find_if(line.rbegin(), line.rend(), keep).base();
    if (first < last) lines.emplace_back(first, last);
  }
  return lines;
}

// The first "key=" line of [section], or lines.end().
std::vector<std::string>::const_iterator Find(const std::vector<std::string>& lines,
                                              const std::string& section, const std::string& key) {
  auto line = std::find(lines.begin(), lines.end(), "[" + section + "]");
  if (line == lines.end()) return line;
  for (++line; line != lines.end() && line->front() != '['; ++line) {
    if (line->rfind(key + "=", 0) == 0) return line;
  }
  return lines.end();
}

std::optional<std::string> Value(const std::vector<std::string>& lines, const std::string& section,
                                 const std::string& key) {
  const auto line = Find(lines, section, key);
  if (line == lines.end()) return std::nullopt;
  return line->substr(key.size() + 1);
}

// Written out here rather than taken from the program, which is under test.
std::string Base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (std::size_t j = 0; j < 4; ++j) {
      text += i + j <= bytes.size() ? digits[(group >> (18 - 6 * j)) & 63] : '=';
    }
  }
  return text;
}

TEST(SampleSettingsTest, ReadAsWrittenAndKeptByEverySave) {
  const std::string sample = SampleText();
  const std::vector<std::string> lines = Kept(sample);
  // The first section that is not SageX is the sample device's.
  const auto header = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.front() == '[' && l != "[SageX]";
  });
  ASSERT_NE(header, lines.end());
  const std::string device = header->substr(1, header->size() - 2);
  // An empty password line would read as an empty password, not the default.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Password="), 0);
  std::vector<std::string> passwordLines;  // live or commented out
  for (const std::string& line : lines) {
    if (line.find("Password=") != std::string::npos) passwordLines.push_back(line);
  }

  Peers peers;
  PlayRoku(*peers.roku, "196460", "Roku");
  // The box hangs up once the tuning starts: the run still stores every
  // value it read, without sitting through the sample's real waits.
  peers.roku->On("GET /query/active-app", Reply{});
  PlaySage(*peers.sage, {{"HD PVR HDMI", device}});
  ProgramFolder folder;
  folder.WriteFile("zapline.ini", sample);

  ProgramResult result = folder.Run({device, "3", peers.address()});
  EXPECT_EQ(Unstamped(result.output),
            "<t>  Could not connect to the Roku.  Check to make sure the IP address is valid.\r\n");
  // What a save keeps: every line as the sample has it, and the app ID
  // stored in the place the sample keeps for it.
  const auto appId = Find(lines, device, "AppID");
  ASSERT_NE(appId, lines.end()) << "the sample has an AppID line for " << device;
  std::vector<std::string> expected = lines;
  expected[static_cast<std::size_t>(appId - lines.begin())] = "AppID=196460";
  // With the guard on, the channel too, in the sample's place for it.
  if (Value(lines, device, "GuardRecording") == "1") {
    const auto channel = Find(lines, device, "GuardChannel");
    ASSERT_NE(channel, lines.end()) << "the sample has a GuardChannel line for " << device;
    expected[static_cast<std::size_t>(channel - lines.begin())] = "GuardChannel=3";
  }
  EXPECT_EQ(Kept(folder.ReadFile("zapline.ini").value_or("")), expected);

  result = folder.Run({device, "0", peers.address(), peers.address()});
  EXPECT_EQ(Unstamped(result.output),
            "<t>  The capture device input HD PVR HDMI is not currently recording from " + device +
                ".  Sending \"home\" command.\r\n");
  EXPECT_EQ(Targets(*peers.roku),
            (std::vector<std::string>{"GET /query/apps", "GET /query/active-app",
                                      "POST /keypress/Home"}));
  // The credentials that reach SageX are the sample's.
  const std::string credentials = Value(lines, "SageX", "Username").value_or("sage") + ":" +
                                  Value(lines, "SageX", "Password").value_or("wuxo");
  const auto requests = peers.sage->Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& request : requests) {
    EXPECT_NE(request.bytes.find("\r\nAuthorization: Basic " + Base64(credentials) + "\r\n"),
              std::string::npos);
  }
  const std::vector<std::string> watched = Kept(folder.ReadFile("zapline.ini").value_or(""));
  EXPECT_EQ(watched, expected);
  for (const std::string& line : passwordLines) {
    EXPECT_EQ(std::count(watched.begin(), watched.end(), line), 1) << line;
  }
}

}  // namespace
}  // namespace zapline::testing
