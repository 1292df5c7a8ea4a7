// What a look at the box tells of Philo: whether an answer tells anything,
// whether Philo is in front, whether the player plays Philo's channel. The
// confirmed tune's watch and the setup check's test tune both go by these.
#pragma once

#include <string>
#include <utility>

#include "roku/answers.h"

namespace zapline {

// Only a whole answer with status 200 tells what the box shows: a 404 or a
// 500 is no answer, and a cut one may have lost the line that mattered.
bool AnswerTells(bool answered, int statusCode);

// Philo is in front: the app in front is `AppID`, by its ID or, in the
// bare "<app>...</app>" form, by its text. No other app is, whatever its
// name says.
bool PhiloInFront(const ActiveApp& app, const std::string& AppID);

// The player plays for Philo: it plays, and the app it names is Philo (or
// it names none, as some boxes do).
bool PlayerPlaysPhilo(const MediaPlayer& player, const std::string& AppID);

// Whether the player plays the channel of the final Select, asked of each
// answer after that Select in turn. A play left from before the Select
// (Philo plays its last channel as it opens) does not count; it does once
// the player has been in another state since, or its position went back
// (a new stream).
class PlayAfterSelect {
 public:
  // `before`: the player as the box told it just before the Select; one
  // in no state when it did not tell.
  PlayAfterSelect(std::string AppID, MediaPlayer before)
      : appID_(std::move(AppID)), before_(std::move(before)) {}

  bool operator()(const MediaPlayer& now);

 private:
  std::string appID_;
  MediaPlayer before_;
  bool leftPlay_ = false;
};

// One look at the box: the app in front, then the player, each asked with
// receives bounded to `waitMs`, written nowhere.
struct BoxLook {
  int frontStatus = 0;  // 0 when no whole head arrived
  bool frontTells = false;
  ActiveApp front;
  int playerStatus = 0;
  bool playerTells = false;
  MediaPlayer player;
};
BoxLook LookAtBox(const std::string& RokuIP, int waitMs);

// Is Philo playing: the look tells Philo in front and a play that `played`
// counts (which hears of every player the look tells).
bool PhiloPlays(const BoxLook& look, const std::string& AppID, PlayAfterSelect& played);

}  // namespace zapline
