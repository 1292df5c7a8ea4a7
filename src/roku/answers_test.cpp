#include "roku/answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zapline {
namespace {

// What the confirmed tune goes by: which app is in front, whether that is
// the home screen, and a screensaver over it. Each answer is read as its
// lines came.
TEST(ActiveAppInTest, TheAppInFrontAndTheHomeScreen) {
  const struct {
    const char* label;
    ResponseLines lines;
    std::string activeAppID;
    std::string id;
    std::string name;
    bool homeScreen;
    std::string screensaver;
  } cases[] = {
      {"the home screen by name",
       {"<active-app>", "\t<app>Roku</app>", "</active-app>"},
       "Roku",
       "",
       "Roku",
       true,
       ""},
      {"an app",
       {"\t<app id=\"12345\" type=\"appl\" version=\"4.3.0\">Philo</app>"},
       "12345",
       "12345",
       "Philo",
       false,
       ""},
      {"the home app by its ID",
       {"\t<app id=\"562859\" type=\"appl\">Home</app>"},
       "562859",
       "562859",
       "Home",
       true,
       ""},
      {"an app the box places at home",
       {"\t<app id=\"tvinput.hdmi1\" type=\"tvin\" ui-location=\"home\">HDMI 1</app>"},
       "tvinput.hdmi1",
       "tvinput.hdmi1",
       "HDMI 1",
       true,
       ""},
      {"another ui-location",
       {"\t<app id=\"13\" ui-location=\"tv\">TV</app>"},
       "13",
       "13",
       "TV",
       false,
       ""},
      // The last naming line speaks for the box; an ID of an earlier line
      // is not that of a plain "<app>" line after it.
      {"a plain line after the home app's",
       {"\t<app id=\"562859\">Home</app>", "\t<app>Netflix</app>"},
       "Netflix",
       "",
       "Netflix",
       false,
       ""},
      {"the home app after an app",
       {"\t<app id=\"1\">A</app>", "\t<app id=\"562859\">Home</app>"},
       "562859",
       "562859",
       "Home",
       true,
       ""},
      {"a screensaver by name",
       {"\t<app>Roku</app>", "\t<screensaver id=\"55545\" type=\"ssvr\">Aquarium</screensaver>"},
       "Roku",
       "",
       "Roku",
       true,
       "Aquarium"},
      {"a screensaver by ID",
       {"\t<app>Roku</app>", "\t<screensaver id=\"55545\"/>"},
       "Roku",
       "",
       "Roku",
       true,
       "55545"},
      {"a screensaver of neither",
       {"\t<screensaver/>"},
       kNoActiveApp,
       "",
       "",
       false,
       "a screensaver"},
      {"nothing", {"<html>error</html>"}, kNoActiveApp, "", "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const ActiveApp app = ActiveAppIn(c.lines);
    EXPECT_EQ(app.ActiveAppID, c.activeAppID);
    EXPECT_EQ(app.id, c.id);
    EXPECT_EQ(app.name, c.name);
    EXPECT_EQ(app.homeScreen, c.homeScreen);
    EXPECT_EQ(app.screensaver, c.screensaver);
  }
}

}  // namespace
}  // namespace zapline
