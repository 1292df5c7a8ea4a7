/*
 * Tests the client against a recording platform that answers scripted requests and records each
 * request's bytes and the console output. The tests cover the scan of the app list for the app ID
 * across many ID forms, and the active-app scan with its single console line. They check the exact
 * request lines sent. They also check that status codes reach callers while the returned flag
 * stays the exchange's, and that the client itself writes nothing on failure.
 */
#include "roku/roku_client.h"

#include <gtest/gtest.h>

#include "support/recording_platform.h"
#include "support/test_constants.h"

namespace zapline {
namespace {

using testing::kRequestTail;
using testing::RecordingPlatform;
using testing::Script;

using testing::kStamp;
const std::string kRoku = "127.0.0.2";

// Puts the line under test between two other apps' lines, so the scan must find it mid-list, and
// the expected values show those other apps' IDs are never taken.
std::string AppList(const std::string& philoLine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<apps>\n"
         "\t<app id=\"31012\" type=\"menu\" version=\"1.0.2\">Weather Now</app>\n" +
         philoLine + "\t<app id=\"2285\" type=\"appl\" version=\"6.2.1\">Hulu</app>\n</apps>\n";
}

TEST(GetPhiloAppIDTest, Scans) {
  // 300 digits, of which the expected ID keeps 255.
  const std::string longId(300, '9');
  struct Case {
    const char* label;
    std::string body;
    std::string before;
    std::string after;
  } cases[] = {
      {"worked example",
       AppList("\t<app id=\"12345\" type=\"appl\" version=\"4.3.0\">Philo</app>\n"), "", "12345"},
      {"two Philo lines",
       AppList("\t<app id=\"12345\">Philo</app>\n\t<app id=\"777\">Philo</app>\n"), "", "12345777"},
      {"appends to what it held", AppList("\t<app id=\"12345\">Philo</app>\n"), "pre", "pre12345"},
      {"line beginning with the name", AppList(">Philo</app><app id=\"1\">\n"), "", ""},
      {"case of the name", AppList("\t<app id=\"1\">PHILO</app>\n\t<app id=\"2\">philo</app>\n"),
       "", ""},
      {"no closing quote", "\t>Philo< <app id=\"12345", "", "1234"},
      {"no id marker", AppList("\t<app ID=\"12345\">Philo</app>\n"), "", ""},
      {"long id", "\t<app id=\"" + longId + "\">Philo</app>", "", std::string(255, '9')},
      {"no apps", "", "kept", "kept"},
      // An ID that no request could carry is no ID; the next line's still counts.
      {"an ID with a blank", AppList("\t<app id=\"777 HTTP/1.1\">Philo</app>\n"), "", ""},
      {"an ID with a tab", AppList("\t<app id=\"777\t1\">Philo</app>\n"), "", ""},
      {"an ID with DEL", AppList("\t<app id=\"777\x7F\">Philo</app>\n"), "kept", "kept"},
      {"a bad ID, then a good one",
       AppList("\t<app id=\"7 7\">Philo</app>\n\t<app id=\"12345\">Philo</app>\n"), "", "12345"},
      {"what real IDs hold", AppList("\t<app id=\"dev_1-a.B\">Philo</app>\n"), "", "dev_1-a.B"},
      // Printable, but no box's: a path, a query, an escape, markup, a UTF-8 letter.
      {"an ID with a slash", AppList("\t<app id=\"../keypress/Home\">Philo</app>\n"), "", ""},
      {"an ID with a query", AppList("\t<app id=\"12345?contentId=1\">Philo</app>\n"), "", ""},
      {"an ID with a percent", AppList("\t<app id=\"12%2F3\">Philo</app>\n"), "", ""},
      {"an ID with markup", AppList("\t<app id=\"1<2>\">Philo</app>\n"), "", ""},
      {"an ID with a tilde", AppList("\t<app id=\"12~3\">Philo</app>\n"), "", ""},
      {"an ID with a non-ASCII letter", AppList("\t<app id=\"12\xC3\xA9\">Philo</app>\n"), "", ""},
  };
  RecordingPlatform roku;
  platform::ScopedPlatform scoped(roku);
  for (const Case& c : cases) {
    // Each case installs its own answer for GET /query/apps before asking.
    roku.network.On("GET /query/apps", Script::Ok(c.body));
    // Starts from c.before because the scan appends; "pre" becomes "pre12345".
    std::string AppID = c.before;
    // True in every case: what the scan finds never changes the exchange's flag.
    EXPECT_TRUE(GetPhiloAppID(kRoku, AppID)) << c.label;
    EXPECT_EQ(AppID, c.after) << c.label;
  }
  // Only the first request is checked: it uses HTTP/1.0 and a Host header that names the port.
  EXPECT_EQ(roku.network.Requests().front().bytes,
            "GET /query/apps HTTP/1.0\r\nHost: " + kRoku + ":8060\r\n" + kRequestTail);
}

// An answer naming `count` apps, the last of ID count - 1.
std::string ManyApps(int count) {
  // For a count of 3, this gives ids 0, 1 and 2, each on its own line between the opening and
  // closing tags.
  std::string body = "<active-app>\n";
  for (int id = 0; id < count; ++id) body += "\t<app id=\"" + std::to_string(id) + "\">A</app>\n";
  return body + "</active-app>\n";
}

TEST(GetActiveAppTest, Scans) {
  struct Case {
    const char* label;
    std::string body;
    std::string active;
    std::vector<std::string> reported;  // the console lines, in order
  } cases[] = {
      {"home screen",
       "<?xml version=\"1.0\"?>\n<active-app>\n\t<app>Roku</app>\n</active-app>\n",
       "Roku",
       {"Roku"}},
      {"an app",
       "<active-app>\r\n\t<app id=\"12345\" type=\"appl\" "
       "version=\"4.3.0\">Philo</app>\r\n</active-app>",
       "12345",
       {"12345"}},
      {"one line", "<active-app><app>Roku</app></active-app>", "Roku", {"Roku"}},
      {"name at the line's end", "\t<app>Roku", "Rok", {"Rok"}},
      {"last app line wins, and only it is told",
       "\t<app id=\"1\">A</app>\n\t<app>Roku</app>\n",
       "Roku",
       {"Roku"}},
      {"65,000 app lines give one line", ManyApps(65000), "64999", {"64999"}},
      {"no app", "<html>error</html>", kNoActiveApp, {}},
      {"app line without id marker", "\t<app ID=\"1\">A</app>", kNoActiveApp, {}},
      {"empty answer", "", kNoActiveApp, {}},
  };
  for (const Case& c : cases) {
    // A fresh platform per case keeps each case's console output apart.
    RecordingPlatform platform;
    platform::ScopedPlatform scoped(platform);
    platform.network.On("GET /query/active-app", Script::Ok(c.body));
    // The stale value shows that the output is overwritten in every case, including with
    // kNoActiveApp.
    std::string active = "stale";
    EXPECT_TRUE(GetActiveApp(kRoku, active)) << c.label;
    EXPECT_EQ(active, c.active) << c.label;
    std::string expected;
    for (const std::string& id : c.reported) {
      // Each expected console line is the stamp, the fixed text and the ID, ended by CR LF.
      expected += std::string(kStamp) + "  Roku active app ID is " + id + "\r\n";
    }
    EXPECT_EQ(platform.Console(), expected) << c.label;
  }
}

TEST(RokuCommandsTest, RequestsAndResults) {
  RecordingPlatform roku;
  platform::ScopedPlatform scoped(roku);
  // The launch is answered 404, yet Launch still returns true.
  roku.network.On("POST /launch/", Script::Ok("not found", 404));
  EXPECT_TRUE(Launch(kRoku, "12345"));
  EXPECT_TRUE(KeyPress(kRoku, "Home"));
  // Both commands are POSTs sharing this tail: HTTP/1.0 and a Host header with the port.
  const std::string tail = " HTTP/1.0\r\nHost: " + kRoku + ":8060\r\n" + kRequestTail;
  const auto& requests = roku.network.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].bytes, "POST /launch/12345" + tail);
  EXPECT_EQ(requests[1].bytes, "POST /keypress/Home" + tail);
}

TEST(RokuCommandsTest, StatusCodesReachTheCaller) {
  RecordingPlatform roku;
  platform::ScopedPlatform scoped(roku);
  roku.network.On("POST /keypress/", Script::Ok("ECP command not allowed in Limited mode.", 403));
  roku.network.On("POST /launch/", Script::Ok("", 204));
  // A refused address yields an exchange in which no head arrives.
  roku.network.Refuse("127.0.0.9");
  int status = -1;
  EXPECT_TRUE(KeyPress(kRoku, "Up", status));  // the flag stays the exchange's
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(Launch(kRoku, "12345", status));
  EXPECT_EQ(status, 204);
  EXPECT_FALSE(KeyPress("127.0.0.9", "Up", status));
  // No head arrived, so the status is reset to 0 even though it held 204 from the call before.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(roku.Console(), "");  // the client itself tells nothing
}

TEST(RokuCommandsTest, QueriesGiveTheirStatusCodesToo) {
  RecordingPlatform roku;
  platform::ScopedPlatform scoped(roku);
  roku.network.On("GET /query/apps", Script::Ok("ECP command not allowed in Limited mode.", 403));
  // An empty 401 body holds no app line, so the active ID becomes kNoActiveApp.
  roku.network.On("GET /query/active-app", Script::Ok("", 401));
  std::string AppID;
  std::string active;
  int status = -1;
  EXPECT_TRUE(GetPhiloAppID(kRoku, AppID, status));
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(GetActiveApp(kRoku, active, status));
  EXPECT_EQ(status, 401);
  EXPECT_EQ(active, kNoActiveApp);
  // Refused after the earlier answers, so the same query now fails and resets the status to 0.
  roku.network.Refuse(kRoku);
  EXPECT_FALSE(GetPhiloAppID(kRoku, AppID, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(roku.Console(), "");
}

TEST(RokuCommandsTest, NothingListening) {
  const std::string address = kRoku;
  RecordingPlatform platform;
  platform.network.Refuse(kRoku);
  platform::ScopedPlatform scoped(platform);
  std::string AppID = "kept";
  std::string active;
  EXPECT_FALSE(GetPhiloAppID(address, AppID));
  EXPECT_FALSE(GetActiveApp(address, active));
  EXPECT_FALSE(Launch(address, "12345"));
  EXPECT_FALSE(KeyPress(address, "Home"));
  // A failed scan leaves AppID as it was, while GetActiveApp still overwrites its output with
  // kNoActiveApp.
  EXPECT_EQ(AppID, "kept");
  EXPECT_EQ(active, kNoActiveApp);
  EXPECT_EQ(platform.Console(), "");
}

TEST(RokuCommandsTest, LongValuesAreNeverCutIntoAnotherRequest) {
  RecordingPlatform roku;
  platform::ScopedPlatform scoped(roku);
  const std::string appId(300, '7');
  // The result is ignored; only the request line matters, and it must hold the whole 300-character
  // ID.
  Launch(kRoku, appId);
  ASSERT_EQ(roku.network.RequestLines().size(), 1u);
  EXPECT_EQ(roku.network.RequestLines()[0], "POST /launch/" + appId + " HTTP/1.0");
}

}  // namespace
}  // namespace zapline
