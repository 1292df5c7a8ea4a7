// Answers of real boxes to /query/active-app and /query/media-player
// (their sources beside each), and Philo's of the same form, for the
// tests of what a look at the box tells.
#pragma once

#include <string>

namespace zapline::testing::answers {

// Philo's app ID on real boxes.
inline const std::string kPhilo = "196460";

inline std::string Active(const std::string& lines) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n" + lines + "</active-app>\n";
}

inline const std::string kPhiloInFront =
    Active("  <app id=\"196460\" type=\"appl\" version=\"4.3.0\">Philo</app>\n");
// python-rokuecp tests/fixtures/active-app-netflix.xml
inline const std::string kNetflix =
    Active("    <app id=\"12\" type=\"appl\" version=\"4.1.218\">Netflix</app>\n");
// zestroku: a home screen captured live, in the short form, with no final newline
inline const std::string kHomeShortForm =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n\t<app>Roku</app>\n</active-app>";
// zestroku: the home screen as app 562859, with no final newline
inline const std::string kHomeDynamicMenu =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<active-app>\n    <app id=\"562859\" "
    "type=\"home\" version=\"14.10.5\" ui-location=\"home\">Roku Dynamic Menu</app>\n"
    "</active-app>";

// python-rokuecp tests/fixtures/media-player-pluto-live.xml
inline const std::string kPlutoLivePlay =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<player error=\"false\" state=\"play\">\n"
    "  <plugin bandwidth=\"10000000 bps\" id=\"74519\" name=\"Pluto TV - It's Free TV\"/>\n"
    "  <format audio=\"aac_adts\" captions=\"webvtt\" container=\"hls\" drm=\"none\" "
    "video=\"mpeg4_10b\"/>\n"
    "  <buffering current=\"1000\" max=\"1000\" target=\"0\"/>\n"
    "  <new_stream speed=\"128000 bps\"/>\n"
    "  <position>73313 ms</position>\n"
    "  <duration>95000 ms</duration>\n"
    "  <is_live>true</is_live>\n"
    "  <runtime>25106 ms</runtime>\n"
    "  <stream_segment bitrate=\"3063648\" media_sequence=\"49\" segment_type=\"mux\" "
    "time=\"70013\"/>\n"
    "</player>\n";
// python-rokuecp tests/fixtures/media-player-close.xml: no plugin at all
inline const std::string kCloseNoPlugin =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<player error=\"false\" state=\"close\">\n"
    "  <format audio=\"eac3\" captions=\"none\" drm=\"none\" video=\"hevc_b\"/>\n"
    "  <is_live>false</is_live>\n"
    "</player>\n";

}  // namespace zapline::testing::answers
