/*
 * Draws a simulated student's screen into RGB565 pixels and rearranges them for a thumbnail.
 * DrawScreen makes a Canvas and paints either the locked screen or the layers of a desktop; what
 * is painted later covers what came before, so the order of the calls matters. Discs and text come
 * down to Canvas::Fill, which clips to the canvas, so the layout code may compute positions
 * outside it on very small sizes. Texts pass through Drawable before they are measured or drawn,
 * since one byte has to stand for one glyph. BottomUpRows takes the finished pixels with the same
 * width and height.
 */
#include "demo/picture.h"

#include <algorithm>
#include <cstdlib>

#include "demo/font.h"

namespace demo {
namespace {

// Keeps the top 5, 6 and 5 bits of the channels, which must be at most 255 to stay out of each
// other's bits. Rgb(250, 210, 40) gives 31, 52 and 5, packed as 0xFE85.
uint16_t Rgb(unsigned r, unsigned g, unsigned b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// A calm colour of its own for each student: a hue around the circle, not too bright.
uint16_t StudentColour(int student, unsigned light) {
  // 47 and 360 share no factor, so 360 students pass before a hue repeats, and neighbours lie 47
  // degrees apart.
  const int hue = (student * 47) % 360;
  const int sector = hue / 60, within = hue % 60;
  const unsigned high = light, low = light / 3;
  // One channel climbs or falls linearly across a sector while the other two stay at high and low.
  // Student 1 at light 200 has hue 47: high 200, low 66, rising 170, so the colour is (200, 170,
  // 66).
  const unsigned rising = low + (high - low) * static_cast<unsigned>(within) / 60;
  const unsigned falling = high - (high - low) * static_cast<unsigned>(within) / 60;
  unsigned r = 0, g = 0, b = 0;
  switch (sector) {
    case 0: r = high; g = rising; b = low; break;
    case 1: r = falling; g = high; b = low; break;
    case 2: r = low; g = high; b = rising; break;
    case 3: r = low; g = falling; b = high; break;
    case 4: r = rising; g = low; b = high; break;
    default: r = high; g = low; b = falling; break;
  }
  return Rgb(r, g, b);
}

const uint16_t kWhite = 0xFFFF;
const uint16_t kInk = Rgb(30, 30, 40);
const uint16_t kLockBlue = Rgb(20, 30, 90);
const uint16_t kBall = Rgb(250, 210, 40);
const uint16_t kHelpRed = Rgb(220, 40, 40);

// Pixels are stored row by row from the top without padding. Width and height must be positive,
// which DrawScreen checks before it makes one.
class Canvas {
 public:
  Canvas(int width, int height, uint16_t fill)
      : width_(width), height_(height), pixels_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

  int width() const { return width_; }
  int height() const { return height_; }
  std::vector<uint16_t>& pixels() { return pixels_; }

  void Fill(int x, int y, int w, int h, uint16_t colour) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
    for (int row = y0; row < y1; ++row) {
      uint16_t* line = &pixels_[static_cast<size_t>(row) * static_cast<size_t>(width_)];
      // A rectangle wholly beside the canvas leaves x1 below x0; max() turns that into an empty
      // range. With x = -3 and w = 2, x0 is 0 and x1 is -1, and nothing is painted.
      std::fill(line + x0, line + std::max(x0, x1), colour);
    }
  }

  // For each row, half grows to the widest whole number inside the circle: radius 5 at dy 3 gives
  // half 4, a run of 9 pixels.
  void Disc(int cx, int cy, int radius, uint16_t colour) {
    for (int dy = -radius; dy <= radius; ++dy) {
      int half = 0;
      while ((half + 1) * (half + 1) + dy * dy <= radius * radius) ++half;
      Fill(cx - half, cy + dy, 2 * half + 1, 1, colour);
    }
  }

  // The text's top left corner at x, y; each font pixel a square of `scale`.
  void Text(int x, int y, const std::string& text, int scale, uint16_t colour) {
    for (char c : text) {
      const uint8_t* glyph = Glyph(c);
      for (int column = 0; column < kGlyphWidth; ++column) {
        for (int row = 0; row < kGlyphHeight; ++row) {
          // A glyph is stored by columns, its lowest bit the top row.
          if (glyph[column] & (1u << row)) Fill(x + column * scale, y + row * scale, scale, scale, colour);
        }
      }
      x += (kGlyphWidth + 1) * scale;
      // What follows would lie further right still, so the rest of the text is skipped.
      if (x >= width_) return;
    }
  }

 private:
  int width_;
  int height_;
  std::vector<uint16_t> pixels_;
};

int TextWidth(const std::string& text, int scale) {
  // Each character takes its width and one gap, but the last gap is not part of the text; an empty
  // text must give 0, not -scale.
  return text.empty() ? 0 : static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale - scale;
}

int LineHeight(int scale) { return (kGlyphHeight + 2) * scale; }

// The text cut into lines of at most `columns` characters, between words where it can be.
std::vector<std::string> Wrap(const std::string& text, size_t columns) {
  std::vector<std::string> lines;
  // With no columns the loop that cuts long words would never shorten them and so never end.
  if (columns == 0) return lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '\n') {
      // A newline ends the line even when it is empty, so blank lines in a message survive.
      lines.push_back(line);
      line.clear();
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
    std::string word = text.substr(at, end - at);
    // Takes the one space after the word but leaves a newline for the next turn, which must see it
    // to break the line.
    at = end < text.size() && text[end] == ' ' ? end + 1 : end;
    // A word longer than a line is cut hard: "abcdefgh" in 3 columns gives "abc" and "def", and
    // "gh" starts the line that following words may join.
    while (word.size() > columns) {
      if (!line.empty()) lines.push_back(line);
      lines.push_back(word.substr(0, columns));
      word.erase(0, columns);
      line.clear();
    }
    if (line.empty()) {
      line = word;
    } else if (line.size() + 1 + word.size() <= columns) {
      line += " " + word;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

void DrawLocked(Canvas& canvas, const Screen& screen) {
  canvas.Fill(0, 0, canvas.width(), canvas.height(), kLockBlue);
  const std::string word = "LOCKED";
  // The largest scale at which the word takes nine tenths of the width; the next line also holds
  // it to half the height. Both stay at 1 or more on tiny canvases.
  const int big = std::max(1, canvas.width() * 9 / 10 / ((kGlyphWidth + 1) * static_cast<int>(word.size())));
  const int scale = std::min(big, std::max(1, canvas.height() / 2 / kGlyphHeight));
  const int y = (canvas.height() - kGlyphHeight * scale) / 2;
  canvas.Text((canvas.width() - TextWidth(word, scale)) / 2, y, word, scale, kWhite);
  const int small = std::max(1, scale / 4);
  const std::string name = Drawable(screen.machine);
  canvas.Text((canvas.width() - TextWidth(name, small)) / 2, y + (kGlyphHeight + 2) * scale, name, small, kWhite);
}

void DrawMessage(Canvas& canvas, const std::string& message, int scale) {
  const int margin = std::max(2, canvas.width() / 16);
  const int pad = scale * 2;
  const int boxWidth = canvas.width() - 2 * margin;
  // The added scale makes up for the last character, which needs no gap after it.
  const size_t columns = static_cast<size_t>(std::max(1, (boxWidth - 2 * pad + scale) / ((kGlyphWidth + 1) * scale)));
  std::vector<std::string> lines = Wrap(Drawable(message), columns);
  // One line is set aside for the heading, and at least one is left for the message; lines beyond
  // the room are dropped.
  const size_t room = static_cast<size_t>(std::max(1, (canvas.height() - 2 * margin - 2 * pad) / LineHeight(scale) - 1));
  if (lines.size() > room) lines.resize(room);
  const int boxHeight = 2 * pad + LineHeight(scale) * static_cast<int>(lines.size() + 1);
  const int top = std::max(0, (canvas.height() - boxHeight) / 2);
  // The border is the rim of this larger box that the white one leaves uncovered.
  canvas.Fill(margin - scale, top - scale, boxWidth + 2 * scale, boxHeight + 2 * scale, kInk);
  canvas.Fill(margin, top, boxWidth, boxHeight, kWhite);
  canvas.Text(margin + pad, top + pad, "Message:", scale, kHelpRed);
  for (size_t i = 0; i < lines.size(); ++i) {
    canvas.Text(margin + pad, top + pad + LineHeight(scale) * static_cast<int>(i + 1), lines[i], scale, kInk);
  }
}

}  // namespace

// Counts first bytes only, so the two bytes of an e with an acute accent become one '?'. Newlines
// pass through, and Wrap relies on them.
std::string Drawable(const std::string& utf8) {
  std::string out;
  for (size_t at = 0; at < utf8.size(); ++at) {
    const unsigned char byte = static_cast<unsigned char>(utf8[at]);
    if (byte < 0x80) {
      out += byte == '\t' ? ' ' : static_cast<char>(byte);
    } else if (byte >= 0xC0) {
      out += '?';  // the first byte of a character; the bytes that continue it are skipped
    }
  }
  return out;
}

std::vector<uint16_t> DrawScreen(const Screen& screen, int width, int height) {
  if (width <= 0 || height <= 0) return std::vector<uint16_t>();
  Canvas canvas(width, height, StudentColour(screen.student, 200));
  // A locked screen shows nothing else: no message, page or raised hand.
  if (screen.locked) {
    DrawLocked(canvas, screen);
    // pixels() returns a reference, so without the move the whole picture would be copied. The
    // canvas is not used afterwards.
    return std::move(canvas.pixels());
  }
  // The title (a name and the time, some 13 characters) fits the width at this scale.
  const int scale = std::max(1, std::min(width / 90, height / 70));
  const int bar = LineHeight(scale) + scale;

  // The title bar: the machine's name and the time.
  canvas.Fill(0, 0, width, bar, StudentColour(screen.student, 90));
  canvas.Text(scale * 2, scale * 2, Drawable(screen.machine), scale, kWhite);
  const std::string clock = Drawable(screen.clock);
  canvas.Text(width - TextWidth(clock, scale) - scale * 2, scale * 2, clock, scale, kWhite);

  // The user, and a raised hand.
  canvas.Text(scale * 2, bar + scale * 2, Drawable(screen.user), scale, kInk);
  if (screen.handRaised) {
    const std::string help = "HELP";
    const int x = width - TextWidth(help, scale) - scale * 4;
    canvas.Fill(x - scale * 2, bar + scale, TextWidth(help, scale) + scale * 4, LineHeight(scale), kHelpRed);
    canvas.Text(x, bar + scale * 2, help, scale, kWhite);
  }

  // A ball that goes to and fro along the lower part, so that every picture differs.
  const int radius = std::max(2, height / 12);
  // One crossing takes 4 to 6 seconds depending on the student, and the 700 ms shift below keeps
  // students with the same period apart.
  const int64_t period = 4000 + (screen.student % 5) * 500;
  const int64_t phase = (screen.millis + screen.student * 700) % (2 * period);
  const int64_t travel = std::max(0, width - 2 * radius - 2);
  // The second half of the cycle runs backwards. Student 0 at 5000 ms has along 3000 of 4000; at
  // 160 x 120, with radius 10 and travel 138, x is 11 + 103 = 114.
  const int64_t along = phase < period ? phase : 2 * period - phase;
  const int x = radius + 1 + static_cast<int>(travel * along / period);
  const int footer = screen.page.empty() ? 0 : LineHeight(1) + 2;
  const int y = height - footer - radius - std::max(2, height / 10);
  canvas.Disc(x, y, radius, kBall);

  // The browser's page, on a line of its own at the bottom.
  if (!screen.page.empty()) {
    canvas.Fill(0, height - footer, width, footer, kWhite);
    canvas.Text(2, height - footer + 2, Drawable(screen.page), 1, kInk);
  }

  // Drawn last so that the box lies over the ball and the page.
  if (!screen.message.empty()) DrawMessage(canvas, screen.message, std::max(1, std::min(width / 160, height / 120)));
  return std::move(canvas.pixels());
}

// pixels must hold width * height entries, as DrawScreen returns them for the same size.
std::vector<uint16_t> BottomUpRows(const std::vector<uint16_t>& pixels, int width, int height) {
  if (width <= 0 || height <= 0) return std::vector<uint16_t>();
  const size_t w = static_cast<size_t>(width);
  // An odd width gains one pixel: 5 becomes 6, or 12 bytes. The padding keeps the zero that rows
  // is filled with.
  const size_t stride = (w + 1) / 2 * 2;  // in pixels: rows are padded to 4 bytes
  std::vector<uint16_t> rows(stride * static_cast<size_t>(height), 0);
  for (size_t row = 0; row < static_cast<size_t>(height); ++row) {
    const uint16_t* from = &pixels[(static_cast<size_t>(height) - 1 - row) * w];
    std::copy(from, from + w, rows.begin() + static_cast<std::ptrdiff_t>(row * stride));
  }
  return rows;
}

}  // namespace demo
