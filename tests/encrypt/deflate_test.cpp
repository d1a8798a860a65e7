/*
 * Checks the compressor from outside, through its C-style calls, by turning its streams back into
 * the input they came from. One context serves a sequence of calls and carries history between
 * them, so a later stream may refer back to earlier input and decodes only with that input at
 * hand. The tests supply it in two ways: as a dictionary for zlib, or through one expander context
 * fed the streams in order. The remaining tests cover compression ratio, empty input, output that
 * does not fit, and the size bound.
 */
#include "encrypt/deflate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "encrypt/inflate.h"
#include "encrypt/sample_data.h"
#include "encrypt/zlib_oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lets unique_ptr own the opaque void* context, which plain delete could not free; it ends the
// context even when an ASSERT leaves a test early.
struct CompressorDeleter {
    void operator()(void* ctx) const { comp_term(ctx); }
};
using Compressor = std::unique_ptr<void, CompressorDeleter>;

// Compresses into a block of exactly the bound, so the sanitizer sees any write past it.
Bytes compress(void* ctx, const Bytes& input) {
    const uint32_t bound = cp_compress_bound(static_cast<uint32_t>(input.size()));
    std::unique_ptr<unsigned char[]> out(new unsigned char[bound]);
    const uint32_t n = cp_compress(ctx, input.data(), static_cast<uint32_t>(input.size()), out.get(), bound);
    // Zero is the failure result, so success must give at least one byte; even empty input yields
    // two.
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, bound);
    return Bytes(out.get(), out.get() + n);
}

struct InputCase {
    const char* name;
    std::vector<Bytes> calls;  // one input per cp_compress call on one context
};

// Order matters within a case, since each call sees the history of those before it. The 70000-byte
// run is longer than Deflate's 32768-byte window, and "tiny" ends with an empty call on a context
// that already has history.
std::vector<InputCase> inputCases() {
    return {
        {"random", {sample::randomBytes(10000, 1), sample::randomBytes(40000, 2), sample::randomBytes(7, 3)}},
        {"repetitive", {sample::repetitive(20000, 4), sample::repetitive(50000, 4), sample::repetitive(3000, 5)}},
        {"text", {sample::text(30000, 6), sample::text(30000, 6), sample::text(100, 7)}},
        {"image", {sample::screen565(200, 150, 8), sample::screen565(200, 150, 8)}},
        {"one byte runs", {Bytes(70000, 'a'), Bytes(5, 'a'), Bytes(300, 'b')}},
        {"mixed", {sample::text(5000, 9), sample::randomBytes(5000, 9), Bytes(20000, 0), sample::text(5000, 9)}},
        {"tiny", {Bytes{'x'}, Bytes{'x', 'y'}, Bytes{'x', 'y', 'x'}, Bytes()}},
    };
}

// zlib, given the earlier calls' input as its preset dictionary, inflates
// every stream of a context back to its input.
TEST(Compressor, ZlibInflatesEveryCallOfAContext) {
    for (const InputCase& c : inputCases()) {
        Compressor comp(comp_init());
        ASSERT_NE(comp.get(), nullptr);
        Bytes before;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Bytes stream = compress(comp.get(), c.calls[i]);
            Bytes back;
            ASSERT_TRUE(oracle::zlibInflate(stream, oracle::history(before), &back)) << c.name << " call " << i;
            ASSERT_TRUE(back == c.calls[i]) << c.name << " call " << i;
            // Appended only after the check, so call i is decoded with the input of calls 0 to
            // i-1.
            before.insert(before.end(), c.calls[i].begin(), c.calls[i].end());
        }
    }
}

TEST(Compressor, OwnExpanderFollowsTheSameHistory) {
    for (const InputCase& c : inputCases()) {
        Compressor comp(comp_init());
        void* exp = exp_init();
        ASSERT_NE(exp, nullptr);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const Bytes stream = compress(comp.get(), c.calls[i]);
            // The spare byte gives the empty call a real buffer and lets output one byte too long
            // show up in the comparison.
            Bytes out(c.calls[i].size() + 1);
            const uint32_t n = cp_expand(exp, stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                                         static_cast<uint32_t>(out.size()));
            out.resize(n);
            EXPECT_TRUE(out == c.calls[i]) << c.name << " call " << i;
        }
        // The expander is a raw pointer, so an ASSERT inside the loop would return before this and
        // leak it.
        exp_term(exp);
    }
}

TEST(Compressor, CompressesWhatRepeats) {
    Compressor comp(comp_init());
    const Bytes text = sample::text(8000, 6);
    const Bytes first = compress(comp.get(), text);
    EXPECT_LT(first.size(), text.size() / 2);
    const Bytes again = compress(comp.get(), text);  // matches reach into the first call
    EXPECT_LT(again.size(), first.size() / 10);
}

TEST(Compressor, EmptyInputIsOneFixedBlock) {
    Compressor comp(comp_init());
    const Bytes stream = compress(comp.get(), Bytes());
    // Last-block bit 1, type 1 in two bits, then the seven zero bits of the end code: ten bits,
    // padded to 03 00.
    EXPECT_EQ(stream, (Bytes{0x03, 0x00}));
}

TEST(Compressor, OutputBoundIsHonoured) {
    const Bytes input = sample::randomBytes(20000, 5);
    Compressor comp(comp_init());
    const Bytes full = compress(comp.get(), input);
    // Without the reset, the same 20000 bytes would match the first call, within window reach, and
    // could fit in the smaller rooms.
    comp_reset(comp.get());
    for (uint32_t room : {0u, 1u, 2u, static_cast<uint32_t>(full.size() / 2), static_cast<uint32_t>(full.size() - 1)}) {
        // The 64 bytes past the room are guards that must keep their 0xA5.
        Bytes out(room + 64, 0xA5);
        EXPECT_EQ(cp_compress(comp.get(), input.data(), static_cast<uint32_t>(input.size()), out.data(), room), 0u);
        for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "room " << room;
        // A failed call leaves a fresh history: the next stream stands alone.
        const Bytes next = compress(comp.get(), sample::text(2000, 1));
        Bytes back;
        ASSERT_TRUE(oracle::zlibInflate(next, Bytes(), &back));
        EXPECT_TRUE(back == sample::text(2000, 1));
        comp_reset(comp.get());
    }
}

TEST(Compressor, BoundCoversIncompressibleInput) {
    Compressor comp(comp_init());
    // 65536 is one more than a stored block's 16-bit length can hold.
    for (uint32_t n : {0u, 1u, 3u, 100u, 4095u, 4096u, 8191u, 8192u, 65536u, 100001u}) {
        const Bytes input = sample::randomBytes(n, n + 1);
        const Bytes stream = compress(comp.get(), input);  // checks n <= bound
        EXPECT_LE(stream.size(), cp_compress_bound(n));
    }
    EXPECT_EQ(cp_compress_bound(0xFFFFFFFFu), 0u);
    EXPECT_EQ(comp_term(nullptr), nullptr);
}

}  // namespace
