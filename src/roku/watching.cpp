/*
 * Judges answers for the watch. Each look asks for both the front app and the player; PhiloPlays
 * counts a play only when both answers tell, Philo is in front and PlayAfterSelect accepts the
 * play.
 */
#include "roku/watching.h"

#include "roku/roku_client.h"

namespace zapline {

bool AnswerTells(bool answered, int statusCode) { return answered && statusCode == 200; }

bool PhiloInFront(const ActiveApp& app, const std::string& AppID) {
  return app.ActiveAppID == AppID || app.id == AppID;
}

bool PlayerPlaysPhilo(const MediaPlayer& player, const std::string& AppID) {
  return player.state == "play" && (player.pluginId.empty() || player.pluginId == AppID);
}

bool PlayAfterSelect::operator()(const MediaPlayer& now) {
  // This latches on any state other than play, from whatever app, so a later play counts as a new
  // one.
  if (now.state != "play") leftPlay_ = true;
  if (!PlayerPlaysPhilo(now, appID_)) return false;
  if (before_.state != "play" || leftPlay_) return true;
  // If it has been playing since before the Select, it counts only when both positions are known
  // and went back, for example 90000 then 2000.
  return now.positionMs && before_.positionMs && *now.positionMs < *before_.positionMs;
}

BoxLook LookAtBox(const std::string& RokuIP, int waitMs) {
  BoxLook look;
  const bool front = QueryActiveApp(RokuIP, look.front, look.frontStatus, waitMs);
  look.frontTells = AnswerTells(front, look.frontStatus);
  const bool player = QueryMediaPlayer(RokuIP, look.player, look.playerStatus, waitMs);
  look.playerTells = AnswerTells(player, look.playerStatus);
  return look;
}

bool PhiloPlays(const BoxLook& look, const std::string& AppID, PlayAfterSelect& played) {
  // played runs on every player that tells, even with Philo not in front, so leftPlay_ sees each
  // state.
  const bool plays = look.playerTells && played(look.player);
  return plays && look.frontTells && PhiloInFront(look.front, AppID);
}

}  // namespace zapline
