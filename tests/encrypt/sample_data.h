/*
 * Builds byte vectors from a small number generator that each builder seeds for itself, so no
 * state passes between calls, and the arguments settle every byte. text() and repetitive() append
 * whole pieces until they have enough and then cut to the exact size. The order of the draws is
 * part of the result: adding, dropping or moving one changes the data that follows it.
 */
#ifndef TESTS_ENCRYPT_SAMPLE_DATA_H
#define TESTS_ENCRYPT_SAMPLE_DATA_H

// Deterministic inputs for the Deflate tests and benchmark: text, random bytes
// and a 16-bit screen image. Same bytes on every platform.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

using Bytes = std::vector<unsigned char>;

class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t next() {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped;
        // results are 24 bits wide.
        return state_ >> 8;
    }
    // Gives 0 to n - 1; n must not be 0.
    uint32_t below(uint32_t n) { return next() % n; }

private:
    uint32_t state_;
};

inline Bytes randomBytes(size_t n, uint32_t seed) {
    Lcg rng(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<unsigned char>(rng.next() >> 16);  // the top bits are the random ones
    return out;
}

// Prose-like text from a small vocabulary, with punctuation and line breaks.
inline Bytes text(size_t n, uint32_t seed) {
    static const char* const words[] = {
        "the", "pupil", "teacher", "screen", "lesson", "class", "of", "and", "to", "a", "in", "is", "that",
        "machine", "connects", "sends", "message", "locks", "web", "survey", "answer", "question", "room",
        "gateway", "thumbnail", "student", "help", "request", "window", "chat", "list", "approved", "for",
        "with", "on", "at", "by", "this", "every", "morning", "school", "computer", "network", "address"};
    const size_t count = sizeof words / sizeof words[0];
    Lcg rng(seed);
    std::string s;
    // The longest word and separator add 11 bytes to at most n - 1, so 16 spare bytes avoid a
    // reallocation.
    s.reserve(n + 16);
    bool capital = true;
    while (s.size() < n) {
        std::string w = words[rng.below(static_cast<uint32_t>(count))];
        if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        s += w;
        capital = false;
        // One word in 20 gets each of the three punctuation marks, the other 17 a plain space.
        const uint32_t r = rng.below(20);
        if (r == 0) {
            s += ".\n";
            capital = true;
        } else if (r == 1) {
            s += ". ";
            capital = true;
        } else if (r == 2) {
            s += ", ";
        } else {
            s += ' ';
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

// A desktop-like RGB565 picture, little-endian: a gradient background,
// flat windows with title bars and rows of glyph-like text.
inline Bytes screen565(unsigned width, unsigned height, uint32_t seed) {
    // width and height must be at least 4, or the quarter sizes below become 0 and below() divides
    // by it.
    Lcg rng(seed);
    std::vector<uint16_t> px(static_cast<size_t>(width) * height);
    // Red stays within 0 to 30 and green within 0 to 62, so neither spills out of its bit field.
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x)
            px[static_cast<size_t>(y) * width + x] =
                static_cast<uint16_t>(((y * 31 / height) << 11) | ((x * 63 / width) << 5) | 12);
    for (int w = 0; w < 6; ++w) {
        const unsigned x0 = rng.below(width / 2), y0 = rng.below(height / 2);
        const unsigned x1 = x0 + width / 4 + rng.below(width / 4), y1 = y0 + height / 4 + rng.below(height / 4);
        const uint16_t body = static_cast<uint16_t>(rng.next());
        for (unsigned y = y0; y < y1 && y < height; ++y)
            for (unsigned x = x0; x < x1 && x < width; ++x) {
                // The first 18 rows are the title bar. Text falls on row offsets 28 to 36, 42 to
                // 50 and so on, and only there is a number drawn per pixel.
                uint16_t c = y < y0 + 18 ? 0x001F : body;
                // Text rows: short runs of dark pixels.
                if (y >= y0 + 24 && (y - y0) % 14 < 9 && (rng.next() & 3) == 0) c = 0x0000;
                px[static_cast<size_t>(y) * width + x] = c;
            }
    }
    Bytes out(px.size() * 2);
    for (size_t i = 0; i < px.size(); ++i) {
        out[2 * i] = static_cast<unsigned char>(px[i]);
        out[2 * i + 1] = static_cast<unsigned char>(px[i] >> 8);
    }
    return out;
}

// Short phrases repeated at varying distances.
inline Bytes repetitive(size_t n, uint32_t seed) {
    Lcg rng(seed);
    Bytes out;
    out.reserve(n);
    const Bytes phrase = randomBytes(300, seed + 1);
    while (out.size() < n) {
        const size_t start = rng.below(200);
        // At most 99 bytes from a start of at most 199 end at 298, inside the 300-byte phrase.
        const size_t len = 3 + rng.below(97);
        out.insert(out.end(), phrase.begin() + static_cast<std::ptrdiff_t>(start),
                   phrase.begin() + static_cast<std::ptrdiff_t>(start + len));
        if (rng.below(4) == 0) out.push_back(static_cast<unsigned char>(rng.next()));
    }
    out.resize(n);
    return out;
}

}  // namespace sample

#endif
