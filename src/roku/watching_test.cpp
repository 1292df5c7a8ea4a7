/*
 * Checks how the box's answers about its front app and its media player are read and judged.
 * LinesOf splits an answer body into the line list that ActiveAppIn and MediaPlayerIn parse, and
 * Player builds media-player bodies. Table-driven tests compare PhiloInFront, PlayerPlaysPhilo and
 * PlayAfterSelect with expected results. The last test runs LookAtBox against a RecordingPlatform
 * with scripted network answers, then checks the order of the two queries, which answers count and
 * what PhiloPlays concludes.
 */
#include "roku/watching.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/box_answers.h"
#include "support/recording_platform.h"

namespace zapline {
namespace {

using testing::RecordingPlatform;
using testing::Script;

using namespace testing::answers;

// An answer's lines as the exchange keeps them: without their line ends.
ResponseLines LinesOf(const std::string& body) {
  // Splits on LF and drops one CR that ends a line, so CR LF and LF bodies give the same lines.
  // Blank lines inside the body stay, but a final LF adds no empty line: "a\n\nb\n" gives "a", "",
  // "b". An empty body gives no lines.
  ResponseLines lines;
  for (std::size_t at = 0; at < body.size();) {
    std::size_t end = body.find('\n', at);
    if (end == std::string::npos) end = body.size();
    std::string line = body.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps past the LF. When no LF was left, at becomes size + 1 and the loop ends.
    at = end + 1;
  }
  return lines;
}

// More answers of real boxes, beside those of box_answers.h.
// python-rokuecp tests/fixtures/active-app-pluto.xml
const std::string kPluto = Active(
    "  <app id=\"74519\" subtype=\"rsga\" type=\"appl\" version=\"5.2.0\">Pluto TV - It's Free "
    "TV</app>\n");
// python-rokuecp tests/fixtures/active-app-screensaver.xml
const std::string kScreensaverAtHome = Active(
    "    <app>Roku</app>\n    <screensaver id=\"55545\" type=\"ssvr\" version=\"2.0.1\">Default "
    "screensaver</screensaver>\n");

// PhiloInFront must match kPhilo's ID as the whole text. IDs one off, a prefix, a longer ID and a
// leading zero all fail, so neither a prefix compare nor a numeric compare would pass. With two
// app lines only the last decides. The bare form counts only when its text is the ID itself, not
// the app's name.
TEST(WatchingTest, PhiloInFrontIsPhilosIdAndNoOther) {
  const struct {
    const char* label;
    std::string answer;
    bool inFront;
  } cases[] = {
      {"Philo by its ID", kPhiloInFront, true},
      {"the bare form naming Philo's ID", Active("\t<app>196460</app>\n"), true},
      {"Philo last of two lines",
       Active("  <app id=\"2285\">Hulu</app>\n  <app id=\"196460\">Philo</app>\n"), true},
      // IDs that sort at or below Philo's, and just above it: none is Philo's.
      {"an ID that sorts far below (Netflix)", kNetflix, false},
      {"an ID that begins Philo's", Active("  <app id=\"19646\">Philo</app>\n"), false},
      {"the ID just below", Active("  <app id=\"196459\">Philo</app>\n"), false},
      {"the same number with a leading zero", Active("  <app id=\"0196460\">Philo</app>\n"), false},
      {"the ID just above", Active("  <app id=\"196461\">Philo</app>\n"), false},
      {"Philo's ID and more", Active("  <app id=\"1964600\">Philo</app>\n"), false},
      {"an ID that sorts above (Pluto)", kPluto, false},
      {"the bare form naming the app", Active("\t<app>Philo</app>\n"), false},
      {"Philo first of two lines",
       Active("  <app id=\"196460\">Philo</app>\n  <app id=\"1234\">Netflix</app>\n"), false},
      {"the home screen, short form", kHomeShortForm, false},
      {"the home screen as an app", kHomeDynamicMenu, false},
      {"a screensaver over the home screen", kScreensaverAtHome, false},
      {"no app line", Active(""), false},
  };
  // Each answer goes through LinesOf and ActiveAppIn, as an exchange's lines would. A failure
  // names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(PhiloInFront(ActiveAppIn(LinesOf(c.answer)), kPhilo), c.inFront) << c.label;
  }
}

// An empty plugin leaves out the plugin element, and a nullopt positionMs leaves out the position
// element. For example, Player("play", kPhilo, 1207) gives state="play", kPhilo's ID and "1207
// ms".
std::string Player(const std::string& state, const std::string& plugin,
                   std::optional<int> positionMs) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<player error=\"false\" state=\"" + state +
      "\">\n";
  if (!plugin.empty()) {
    body += "\t<plugin bandwidth=\"9843174 bps\" id=\"" + plugin + "\" name=\"Philo\"/>\n";
  }
  if (positionMs) body += "\t<position>" + std::to_string(*positionMs) + " ms</position>\n";
  return body + "\t<is_live>true</is_live>\n</player>\n";
}

// python-rokuecp tests/fixtures/media-player-amazon-play.xml: an ID that sorts below Philo's
const std::string kAmazonPlay =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<player error=\"false\" state=\"play\">\n"
    "  <plugin bandwidth=\"10000000 bps\" id=\"13\" name=\"Amazon Video on Demand\"/>\n"
    "  <format audio=\"eac3\" captions=\"none\" drm=\"none\" video=\"hevc_b\"/>\n"
    "  <position>31820 ms</position>\n"
    "  <is_live>false</is_live>\n"
    "</player>\n";
// Roku's documentation: a sideloaded app's play, with tab indents and no XML declaration
const std::string kDevPlay =
    "<player error=\"false\" state=\"play\">\n"
    "\t<plugin bandwidth=\"44692475 bps\" id=\"dev\" name=\"MultiLive\"/>\n"
    "\t<position>6916 ms</position>\n"
    "\t<duration>887999 ms</duration>\n"
    "\t<is_live>false</is_live>\n"
    "</player>\n";

// Only state "play" counts, and only when the plugin ID equals kPhilo or no plugin is named.
// Pause, buffer and close fail, as do other IDs, including one whose only difference is trailing
// digits.
TEST(WatchingTest, ThePlayerPlaysForPhiloOrForNoAppNamed) {
  const struct {
    const char* label;
    std::string answer;
    bool plays;
  } cases[] = {
      {"Philo plays", Player("play", kPhilo, 1207), true},
      {"a play that names no app", Player("play", "", 1207), true},
      {"another app's live play", kPlutoLivePlay, false},
      {"another app's play, its ID sorting below", kAmazonPlay, false},
      {"a sideloaded app's play", kDevPlay, false},
      {"Philo's ID and more", Player("play", "1964600", 1207), false},
      {"Philo paused", Player("pause", kPhilo, 1207), false},
      {"Philo buffering", Player("buffer", kPhilo, 0), false},
      {"closed, no app", kCloseNoPlugin, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlayerPlaysPhilo(MediaPlayerIn(LinesOf(c.answer)), kPhilo), c.plays) << c.label;
  }
}

// A PlayAfterSelect holds the player answer from before the final Select and is then called on
// each later answer. A play that carries on from before does not count until it breaks off (a
// buffer or a pause) or its position goes back, as 90000 to 1200 does. With no position on either
// side, a continuing play never counts.
TEST(WatchingTest, APlayCountsOnlyWhenItIsNotLeftFromBeforeTheFinalSelect) {
  const struct {
    const char* label;
    std::string before;  // empty: the box did not tell
    std::vector<std::string> after;
    std::vector<bool> counts;  // for each answer after the Select, in turn
  } cases[] = {
      {"closed before, then buffering, then playing",
       kCloseNoPlugin,
       {Player("buffer", kPhilo, 0), Player("play", kPhilo, 300)},
       {false, true}},
      {"the box did not tell before", "", {Player("play", kPhilo, 90000)}, {true}},
      {"a play from the launch goes on",
       Player("play", kPhilo, 90000),
       {Player("play", kPhilo, 90250), Player("play", kPhilo, 90500)},
       {false, false}},
      {"a play from the launch that stops and plays again",
       Player("play", kPhilo, 90000),
       {Player("buffer", kPhilo, 0), Player("play", kPhilo, 95000), Player("play", kPhilo, 95250)},
       {false, true, true}},
      {"a play from the launch, paused and played on",
       Player("play", kPhilo, 90000),
       {Player("pause", kPhilo, 90000), Player("play", kPhilo, 90250)},
       {false, true}},
      {"a new stream: its position went back",
       Player("play", kPhilo, 90000),
       {Player("play", kPhilo, 1200)},
       {true}},
      {"no position to go by",
       Player("play", kPhilo, std::nullopt),
       {Player("play", kPhilo, std::nullopt)},
       {false}},
      {"another app plays after the Select", kCloseNoPlugin, {kPlutoLivePlay}, {false}},
  };
  for (const auto& c : cases) {
    // An empty before stands for a box that did not answer, so the first play after the Select
    // counts.
    PlayAfterSelect played(kPhilo,
                           c.before.empty() ? MediaPlayer{} : MediaPlayerIn(LinesOf(c.before)));
    std::vector<bool> counts;
    // The calls run in order on one object, because a result depends on earlier answers: a buffer
    // lets the next play count.
    for (const std::string& answer : c.after)
      counts.push_back(played(MediaPlayerIn(LinesOf(answer))));
    EXPECT_EQ(counts, c.counts) << c.label;
  }
}

// A look is one question of each kind, in this order, and only a whole 200
// answer tells: a 404 or a 500 is no answer, and neither is one cut short.
TEST(WatchingTest, ALookTellsOnlyByWholeAnswersOf200) {
  const Script playing = Script::Ok(Player("play", kPhilo, 1207));
  const Script philo = Script::Ok(kPhiloInFront);
  const struct {
    const char* label;
    Script front;
    Script player;
    bool frontTells;
    bool playerTells;
  } cases[] = {
      {"both answer", philo, playing, true, true},
      {"the app in front answers 404", Script::Ok(kPhiloInFront, 404), playing, false, true},
      {"the player answers 500", philo, Script::Ok(Player("play", kPhilo, 1207), 500), true, false},
      {"the player answers 404 with no body", philo, Script::Ok("", 404), true, false},
      // Philo's line arrived, the rest of the body did not.
      {"the app in front cut short",
       Script()
           .Data("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPhiloInFront.size() + 40) +
                 "\r\n\r\n" + kPhiloInFront)
           .Close(),
       playing, false, true},
      {"no answer at all", Script().Close(), Script().Close(), false, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh platform, so the recorded events are this look's alone.
    RecordingPlatform platform;
    platform.network.On("GET /query/active-app", c.front);
    platform.network.On("GET /query/media-player", c.player);
    BoxLook look;
    {
      // The scope routes LookAtBox's requests to the scripted answers and ends before the checks.
      platform::ScopedPlatform scoped(platform);
      look = LookAtBox("127.0.0.2", 1000);
    }
    // Both queries are asked, in this order, even when the first gets no answer at all.
    EXPECT_EQ(platform.Events(),
              (std::vector<std::string>{"GET /query/active-app", "GET /query/media-player"}))
        << c.label;
    EXPECT_EQ(look.frontTells, c.frontTells) << c.label;
    EXPECT_EQ(look.playerTells, c.playerTells) << c.label;
    // With an empty before, any play counts at once, so PhiloPlays depends only on whether both
    // answers told.
    PlayAfterSelect played(kPhilo, MediaPlayer{});
    EXPECT_EQ(PhiloPlays(look, kPhilo, played), c.frontTells && c.playerTells) << c.label;
  }
}

}  // namespace
}  // namespace zapline
