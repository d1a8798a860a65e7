#ifndef DEMO_PICTURE_H
#define DEMO_PICTURE_H

// What a simulated student's screen shows, drawn at any size: its colour, its names and
// the time, a ball that moves, and what the console made of it (locked, a message).

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct Screen {
  int student = 0;          // chooses the colour and the ball's phase
  std::string machine;      // PC-01
  std::string user;
  std::string clock;        // the time as shown, "09:41:07"
  int64_t millis = 0;       // moves the ball
  bool locked = false;
  std::string message;      // UTF-8; shown in a box while not empty
  std::string page;         // the page the browser shows, "" for none
  bool handRaised = false;
};

// The screen as width x height RGB565 pixels, the top row first. Width and height of 0
// give no pixels.
std::vector<uint16_t> DrawScreen(const Screen& screen, int width, int height);

// The pixels as a thumbnail's bitmap holds them: rows from the bottom, each padded with a
// zero pixel to a multiple of 4 bytes.
std::vector<uint16_t> BottomUpRows(const std::vector<uint16_t>& pixels, int width, int height);

// The text as the font can draw it: each UTF-8 character outside ASCII becomes one '?'.
std::string Drawable(const std::string& utf8);

}  // namespace demo

#endif  // DEMO_PICTURE_H
