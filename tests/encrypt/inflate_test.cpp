/*
 * Checks cp_expand and its context calls against raw Deflate streams from two sources: zlib,
 * reached through the oracle helpers, and blocks written bit by bit with BitWriter. Most tests go
 * through expand(), which hands the call blocks of exact size and returns the result together with
 * the bytes produced. A result equal to the number of bytes expanded means success; 0 means
 * failure, or a stream that holds no bytes. A context carries earlier output from call to call, so
 * tests that share one depend on the order of their calls, and zlib must get that same output as
 * its dictionary.
 */
#include "encrypt/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "encrypt/bit_writer.h"
#include "encrypt/sample_data.h"
#include "encrypt/zlib_oracle.h"

namespace {

using Bytes = std::vector<unsigned char>;
using handmade::BitWriter;

// Lets unique_ptr own the untyped context, so exp_term also runs when a failed ASSERT leaves the
// test early.
struct ExpanderDeleter {
    void operator()(void* ctx) const { exp_term(ctx); }
};
using Expander = std::unique_ptr<void, ExpanderDeleter>;

// Uses EXPECT because a fatal gtest assertion needs a function that returns void. A null context
// is therefore reported and still returned.
Expander newExpander() {
    Expander e(exp_init());
    EXPECT_NE(e.get(), nullptr);
    return e;
}

// Expands from an input block of exactly the stream's size into an output
// block of exactly outlen bytes, so the sanitizer sees any access past either.
struct Expanded {
    // The value cp_expand returned, kept as it is even when it exceeds the room, so that a test
    // can still see it.
    uint32_t result;
    Bytes out;
};

Expanded expand(void* ctx, const Bytes& stream, uint32_t outlen) {
    std::unique_ptr<unsigned char[]> in(new unsigned char[stream.size()]);
    // An empty vector may give a null data(), which memcpy must not get even for zero bytes.
    if (!stream.empty()) std::memcpy(in.get(), stream.data(), stream.size());
    std::unique_ptr<unsigned char[]> out(new unsigned char[outlen]);
    const uint32_t n = cp_expand(ctx, in.get(), static_cast<uint32_t>(stream.size()), out.get(), outlen);
    // A count above outlen copies nothing, so this helper never reads past its own block: 101 with
    // an outlen of 100 leaves out empty while result still says 101.
    Expanded r{n, Bytes(out.get(), out.get() + (n <= outlen ? n : 0))};
    return r;
}

const Bytes& textInput() {
    // Built on the first call and then shared, so the thirteen parameter cases don't generate the
    // input again.
    static const Bytes data = sample::text(50000, 7);
    return data;
}
const Bytes& randomInput() {
    static const Bytes data = sample::randomBytes(20000, 11);
    return data;
}
const Bytes& imageInput() {
    static const Bytes data = sample::screen565(200, 120, 3);
    return data;
}

struct ZlibCase {
    // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    int level;
    int strategy;
};

class ZlibStreams : public ::testing::TestWithParam<ZlibCase> {};

TEST_P(ZlibStreams, ExpandToTheOriginal) {
    const ZlibCase c = GetParam();
    for (const Bytes* input : std::initializer_list<const Bytes*>{&textInput(), &randomInput(), &imageInput()}) {
        const Bytes stream = oracle::zlibDeflate(*input, c.level, c.strategy);
        ASSERT_FALSE(stream.empty());
        // A new context for each input keeps one input's history out of the next. The room passed
        // below is exactly the input size, so a single byte too many has no place to go.
        Expander e = newExpander();
        const Expanded r = expand(e.get(), stream, static_cast<uint32_t>(input->size()));
        ASSERT_EQ(r.result, input->size()) << c.name;
        EXPECT_TRUE(r.out == *input) << c.name;
    }
}

// The level cases keep the default strategy and the strategy cases keep level 6, so a failure
// points to one setting. Level 0 makes zlib emit stored blocks, and Z_FIXED keeps it from using
// dynamic ones.
INSTANTIATE_TEST_SUITE_P(
    LevelsAndStrategies, ZlibStreams,
    ::testing::Values(ZlibCase{"level0", 0, Z_DEFAULT_STRATEGY}, ZlibCase{"level1", 1, Z_DEFAULT_STRATEGY},
                      ZlibCase{"level2", 2, Z_DEFAULT_STRATEGY}, ZlibCase{"level3", 3, Z_DEFAULT_STRATEGY},
                      ZlibCase{"level4", 4, Z_DEFAULT_STRATEGY}, ZlibCase{"level5", 5, Z_DEFAULT_STRATEGY},
                      ZlibCase{"level6", 6, Z_DEFAULT_STRATEGY}, ZlibCase{"level7", 7, Z_DEFAULT_STRATEGY},
                      ZlibCase{"level8", 8, Z_DEFAULT_STRATEGY}, ZlibCase{"level9", 9, Z_DEFAULT_STRATEGY},
                      ZlibCase{"fixed", 6, Z_FIXED}, ZlibCase{"huffmanOnly", 6, Z_HUFFMAN_ONLY},
                      ZlibCase{"rle", 6, Z_RLE}),
    [](const ::testing::TestParamInfo<ZlibCase>& info) { return std::string(info.param.name); });

// Each stream is made with the output so far as zlib's preset dictionary, so
// its distances reach back across the call boundary into the carried history.
TEST(ExpanderHistory, LaterStreamsReferIntoEarlierOutput) {
    const Bytes all = sample::text(60000, 21);
    // The parts are 5000, 3, 18000, 18000 and 19000 bytes long. The last three exceed the
    // 16384-byte window, so it wraps inside a call, and all of them fit the room of 20500.
    const size_t cuts[] = {0, 5000, 5003, 23000, 41000, 60000};  // odd sizes keep the window position off 0
    Expander e = newExpander();
    Bytes before;
    for (size_t i = 0; i + 1 < sizeof cuts / sizeof cuts[0]; ++i) {
        const Bytes part(all.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                         all.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
        // On the first pass before is empty, and the oracle then sets no dictionary.
        const Bytes stream = oracle::zlibDeflate(part, 9, Z_DEFAULT_STRATEGY, oracle::history(before));
        const Expanded r = expand(e.get(), stream, 20500);
        ASSERT_EQ(r.result, part.size()) << "stream " << i;
        ASSERT_TRUE(r.out == part) << "stream " << i;
        // Must grow by exactly what the context has expanded; otherwise zlib's distances would
        // point at other bytes than the context holds.
        before.insert(before.end(), part.begin(), part.end());
    }
}

// Streams of mixed content, sizes, levels and strategies, one after another
// on one context, each with the earlier output as zlib's history.
TEST(ExpanderHistory, ManyMixedStreamsOnOneContext) {
    // With a fixed seed a failing stream number comes back on each run, as long as the order of
    // the draws below stays the same.
    sample::Lcg rng(77);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_FILTERED};
    Expander e = newExpander();
    Bytes before;
    for (int i = 0; i < 60; ++i) {
        // Gives 0 to 20499, so an empty part is possible. Its stream still has a block, and the
        // expected result is then 0.
        const size_t size = rng.below(20500);
        Bytes part;
        switch (rng.below(4)) {
            case 0: part = sample::text(size, rng.next()); break;
            case 1: part = sample::randomBytes(size, rng.next()); break;
            case 2: part = sample::repetitive(size, rng.next()); break;
            default: {
                // Bytes copied from the history: matches reach far back.
                part.resize(size);
                // Walks backwards through the history in steps of 7 and starts over when it runs
                // out. With 5000 bytes of history, j = 0 reads index 3999 and j = 1 reads 3992.
                // The empty check also avoids a modulo by zero.
                for (size_t j = 0; j < size; ++j)
                    part[j] = before.empty() ? 0 : before[before.size() - 1 - (j * 7 + 1000) % before.size()];
                break;
            }
        }
        const int level = static_cast<int>(rng.below(10));
        const int strategy = strategies[rng.below(5)];
        const Bytes stream = oracle::zlibDeflate(part, level, strategy, oracle::history(before));
        ASSERT_FALSE(stream.empty());
        const Expanded r = expand(e.get(), stream, 20500);
        ASSERT_EQ(r.result, part.size()) << "stream " << i << " level " << level << " strategy " << strategy;
        ASSERT_TRUE(r.out == part) << "stream " << i;
        before.insert(before.end(), part.begin(), part.end());
        // Keeps the last 16384 bytes, which is all that oracle::history() takes, so trimming
        // doesn't change the next dictionary.
        if (before.size() > 40000) before.erase(before.begin(), before.end() - 16384);
    }
}

TEST(ExpanderHistory, StreamNeedsTheHistoryOfItsContext) {
    const Bytes first = sample::text(8000, 5);
    const Bytes second = sample::text(8000, 5);  // same words: matches reach into the first
    const Bytes stream = oracle::zlibDeflate(second, 9, Z_DEFAULT_STRATEGY, first);
    // 8000 bytes in under 100 shows that zlib really encoded the text as matches into the
    // dictionary. Without that the check below would prove nothing.
    ASSERT_LT(stream.size(), 100u);

    Expander fresh = newExpander();
    const Expanded r = expand(fresh.get(), stream, 20500);
    // Both a failed call and wrong bytes are accepted; only the correct text would mean that the
    // missing history had no effect.
    EXPECT_FALSE(r.result == second.size() && r.out == second);
}

TEST(ExpanderHistory, FixedTablesAreRebuiltAfterADynamicBlock) {
    // One stream with a dynamic block, then fixed blocks (zlib switches strategy mid-stream).
    const Bytes a = sample::text(9000, 1);
    const Bytes b = sample::text(9000, 2);
    z_stream z{};
    // zlib is driven directly here because the oracle helper uses one strategy for a whole stream.
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, oracle::kWindowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes stream(64000);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    z.next_in = const_cast<Bytef*>(a.data());
    z.avail_in = static_cast<uInt>(a.size());
    ASSERT_EQ(deflate(&z, Z_NO_FLUSH), Z_OK);
    // deflateParams first compresses the input taken so far with the old settings, so the data of
    // a is in blocks of its own before Z_FIXED applies. The 64000-byte buffer leaves it room to do
    // so.
    ASSERT_EQ(deflateParams(&z, 6, Z_FIXED), Z_OK);
    z.next_in = const_cast<Bytef*>(b.data());
    z.avail_in = static_cast<uInt>(b.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // total_out must be read before deflateEnd releases the stream.
    stream.resize(z.total_out);
    deflateEnd(&z);

    Expander e = newExpander();
    for (int round = 0; round < 2; ++round) {  // the second round reuses the context's tables
        const Expanded r = expand(e.get(), stream, 20500);
        ASSERT_EQ(r.result, a.size() + b.size());
        EXPECT_TRUE(Bytes(r.out.begin(), r.out.begin() + 9000) == a);
        EXPECT_TRUE(Bytes(r.out.begin() + 9000, r.out.end()) == b);
        // Each round thus goes from dynamic to fixed, then fixed again, and the second round goes
        // back to dynamic. Tables left over from the wrong kind of block would spoil one of these
        // steps.
        const Bytes fixedOnly = oracle::zlibDeflate(a, 6, Z_FIXED);
        const Expanded f = expand(e.get(), fixedOnly, 20500);
        ASSERT_EQ(f.result, a.size());
        EXPECT_TRUE(f.out == a);
    }
}

// ---- hand-made streams ---------------------------------------------------

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(ExpanderHandMade, StoredBlockChecksLenAgainstNlen) {
    Expander e = newExpander();
    // 0x01 is the final bit with block type 0. 05 00 is the length 5, low byte first, and FA FF is
    // its complement 0xFFFA.
    const Bytes good = {0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    Expanded r = expand(e.get(), good, 100);
    EXPECT_EQ(r.result, 5u);
    EXPECT_TRUE(r.out == bytesOf("hello"));

    // 0xFFFB differs from the right complement in one bit, and the five data bytes are all
    // present, so only the length check can reject the block.
    const Bytes bad = {0x01, 0x05, 0x00, 0xFB, 0xFF, 'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(expand(e.get(), bad, 100).result, 0u);
}

TEST(ExpanderHandMade, ReservedBlockTypeFails) {
    Expander e = newExpander();
    // 0x07 has its three low bits set: the final bit and block type 3, which Deflate reserves.
    EXPECT_EQ(expand(e.get(), Bytes{0x07, 0x00, 0x00}, 100).result, 0u);
}

TEST(ExpanderHandMade, EmptyFixedBlockGivesNothing) {
    BitWriter w;
    handmade::blockHeader(w, true, 1);
    handmade::fixedEnd(w);
    const Bytes stream = w.finish();
    // The final bit, type 1 and the seven zero bits of the end code make 10 bits, padded to two
    // bytes.
    EXPECT_EQ(stream, (Bytes{0x03, 0x00}));
    Expander e = newExpander();
    // A valid empty stream gives the same 0 as a failure, so the result alone can't tell them
    // apart.
    EXPECT_EQ(expand(e.get(), stream, 100).result, 0u);
    // The context is still usable.
    EXPECT_EQ(expand(e.get(), Bytes{0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'}, 100).result, 1u);
}

// A stored block of 16384 distinct-ish bytes, then a fixed block with one match.
Bytes historyThenMatch(unsigned dist, const Bytes& filler) {
    BitWriter w;
    // The stored block is not final, so the match in the next block copies from output of the same
    // call.
    handmade::storedBlock(w, false, filler);
    handmade::blockHeader(w, true, 1);
    handmade::fixedLength(w, 3);
    handmade::fixedDistance(w, dist);
    handmade::fixedEnd(w);
    return w.finish();
}

// zlib keeps its own distances somewhat below the window size, so this limit needs a stream made
// by hand.
TEST(ExpanderHandMade, DistanceOfTheWholeWindowIsValid) {
    const Bytes filler = sample::randomBytes(16384, 99);
    Expander e = newExpander();
    const Expanded r = expand(e.get(), historyThenMatch(16384, filler), 20000);
    // 16384 stored bytes plus a match of 3. Output position 16384 minus the distance 16384 is 0,
    // so the match repeats the first three filler bytes.
    ASSERT_EQ(r.result, 16387u);
    EXPECT_TRUE(std::equal(filler.begin(), filler.end(), r.out.begin()));
    EXPECT_EQ(r.out[16384], filler[0]);
    EXPECT_EQ(r.out[16385], filler[1]);
    EXPECT_EQ(r.out[16386], filler[2]);
}

TEST(ExpanderHandMade, DistanceBeyondTheWindowFails) {
    const Bytes filler = sample::randomBytes(16384, 99);
    Expander e = newExpander();
    // 16385 is one more than the window holds, and 32768 is the largest distance Deflate can
    // express.
    EXPECT_EQ(expand(e.get(), historyThenMatch(16385, filler), 20000).result, 0u);
    EXPECT_EQ(expand(e.get(), historyThenMatch(32768, filler), 20000).result, 0u);

    // The failed call's bytes are not handed out by the next call.
    const Expanded r = expand(e.get(), Bytes{0x01, 0x02, 0x00, 0xFD, 0xFF, 'o', 'k'}, 20000);
    EXPECT_EQ(r.result, 2u);
    EXPECT_TRUE(r.out == bytesOf("ok"));
}

// Literals and matches that end exactly at the end of the window, with input
// to spare after them (the decoder's fast path), then more blocks after the wrap.
TEST(ExpanderHandMade, SymbolsEndingAtTheWindowEnd) {
    // Each case: literals, then a match of that length (0: none), ending at 16384.
    struct Case {
        // Number of 'Q' literals sent before the match.
        unsigned literals;
        unsigned match;
    };
    const Case cases[] = {{0, 258}, {1, 258}, {2, 258}, {3, 258}, {0, 3}, {1, 3}, {1, 0}, {2, 0}};
    for (const Case& c : cases) {
        // The filler takes up what the symbols leave. For {2, 258} it is 16124 bytes, then two
        // literals bring the output to 16126 and the match ends it at 16384.
        const Bytes filler = sample::randomBytes(16384 - c.literals - c.match, 5);
        BitWriter w;
        handmade::storedBlock(w, false, filler);
        handmade::blockHeader(w, false, 1);
        Bytes expected = filler;
        for (unsigned i = 0; i < c.literals; ++i) {
            handmade::fixedLiteral(w, 'Q');
            expected.push_back('Q');
        }
        if (c.match != 0) {
            handmade::fixedLength(w, c.match);
            // Distance 1 repeats the byte just before the match: a 'Q' if there were literals,
            // otherwise the last filler byte. expected.back() gives the same byte for the
            // comparison.
            handmade::fixedDistance(w, 1);
            expected.insert(expected.end(), c.match, expected.back());
        }
        for (char ch : std::string("after the wrap")) handmade::fixedLiteral(w, static_cast<unsigned char>(ch));
        handmade::fixedEnd(w);
        handmade::storedBlock(w, true, bytesOf("stored"));
        for (const char* tail : {"after the wrap", "stored"}) expected.insert(expected.end(), tail, tail + std::strlen(tail));

        Expander e = newExpander();
        // One call yields 16384 + 14 + 6 = 16404 bytes. The second call therefore starts 20 bytes
        // further on in the window, and the same symbols cross its end at another point of the
        // stream.
        for (int call = 0; call < 2; ++call) {
            const Expanded r = expand(e.get(), w.finish(), 20500);
            ASSERT_EQ(r.result, expected.size()) << c.literals << " literals, match " << c.match << ", call " << call;
            EXPECT_TRUE(r.out == expected) << c.literals << " literals, match " << c.match << ", call " << call;
        }
    }
}

TEST(ExpanderHandMade, InvalidFixedCodesFail) {
    Expander e = newExpander();
    // The fixed code has bit patterns for 286 and 287, but Deflate gives them no length. A
    // distance and an end code follow, so the failure doesn't come from input that runs out.
    for (unsigned sym : {286u, 287u}) {
        BitWriter w;
        handmade::blockHeader(w, true, 1);
        handmade::fixedLiteral(w, 'a');
        handmade::fixedLiteral(w, sym);
        handmade::fixedDistanceCode(w, 0);
        handmade::fixedEnd(w);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u) << sym;
    }
    // Distance codes 30 and 31 can likewise be written in five bits but stand for no distance. The
    // length before them is valid, which leaves the distance as the only fault.
    for (unsigned code : {30u, 31u}) {
        BitWriter w;
        handmade::blockHeader(w, true, 1);
        handmade::fixedLiteral(w, 'a');
        handmade::fixedLength(w, 3);
        handmade::fixedDistanceCode(w, code);
        handmade::fixedEnd(w);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u) << code;
    }
}

// Dynamic blocks with chosen code lengths. Literal/length lengths: 'A', 'B',
// end of block and length code 257 (length 3) two bits each.
std::vector<unsigned> fourLiteralCodes() {
    std::vector<unsigned> lit(258, 0);
    // Four 2-bit codes fill the code space exactly, 4 * 1/4 = 1. In canonical order 'A' is 00, 'B'
    // is 01, 256 is 10 and 257 is 11.
    lit['A'] = lit['B'] = lit[256] = lit[257] = 2;
    return lit;
}

// Writes one symbol of a dynamic block. codes must have been made from the same lens that went
// into the header, and lens[sym] must not be 0, since such a symbol has no code.
void sendDynamic(BitWriter& w, const std::vector<unsigned>& lens, const std::vector<unsigned>& codes, unsigned sym) {
    w.code(codes[sym], lens[sym]);
}

TEST(ExpanderHandMade, DynamicBlockWithoutDistanceCodes) {
    const std::vector<unsigned> lit = fourLiteralCodes();
    const std::vector<uint32_t> codes = handmade::canonicalCodes(lit);
    Expander e = newExpander();
    {
        BitWriter w;
        // A single distance length of 0 declares that no distance code exists, which is valid as
        // long as the block holds only literals.
        handmade::dynamicHeader(w, true, lit, {0});
        for (unsigned sym : {'A', 'B', 'B', 'A'}) sendDynamic(w, lit, codes, sym);
        sendDynamic(w, lit, codes, 256);
        const Expanded r = expand(e.get(), w.finish(), 100);
        EXPECT_EQ(r.result, 4u);
        EXPECT_TRUE(r.out == bytesOf("ABBA"));
    }
    {
        // A length code with no distance table to decode its distance through.
        BitWriter w;
        handmade::dynamicHeader(w, true, lit, {0});
        sendDynamic(w, lit, codes, 'A');
        sendDynamic(w, lit, codes, 257);
        // Zero bits where a distance would stand, so the decoder has input left when it must
        // refuse the length code.
        w.bits(0, 8);
        sendDynamic(w, lit, codes, 256);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u);
    }
}

TEST(ExpanderHandMade, SingleOneBitDistanceCodeIsAccepted) {
    const std::vector<unsigned> lit = fourLiteralCodes();
    const std::vector<uint32_t> codes = handmade::canonicalCodes(lit);
    std::vector<unsigned> dist(2, 0);
    dist[1] = 1;  // distance 2, code "0"; code "1" is unused
    BitWriter w;
    handmade::dynamicHeader(w, true, lit, dist);
    sendDynamic(w, lit, codes, 'A');
    sendDynamic(w, lit, codes, 'B');
    sendDynamic(w, lit, codes, 257);
    w.code(0, 1);
    sendDynamic(w, lit, codes, 256);
    Expander e = newExpander();
    const Expanded r = expand(e.get(), w.finish(), 100);
    EXPECT_EQ(r.result, 5u);
    // The match of 3 at distance 2 overlaps itself: after "AB" it copies 'A' and 'B', then the 'A'
    // it has just written.
    EXPECT_TRUE(r.out == bytesOf("ABABA"));

    // The unused code is invalid, not a table hole.
    BitWriter bad;
    handmade::dynamicHeader(bad, true, lit, dist);
    sendDynamic(bad, lit, codes, 'A');
    sendDynamic(bad, lit, codes, 257);
    bad.code(1, 1);
    sendDynamic(bad, lit, codes, 256);
    EXPECT_EQ(expand(e.get(), bad.finish(), 100).result, 0u);
}

TEST(ExpanderHandMade, BadCodeSetsFail) {
    struct Case {
        const char* name;
        std::vector<unsigned> lit;
        std::vector<unsigned> dist;
    };
    // 257 is the smallest number of literal/length codes a header can declare; here even the end
    // of block has no code.
    std::vector<unsigned> empty(257, 0);
    std::vector<unsigned> over = fourLiteralCodes();
    over['C'] = 2;  // five 2-bit codes
    std::vector<unsigned> incomplete = fourLiteralCodes();
    incomplete[257] = 0;  // three 2-bit codes
    // Three 1-bit codes need 3 * 1/2 of the code space, more than there is. The three 2-bit codes
    // below cover only 3/4 of it. The {1} used in the literal cases is a valid single code, so
    // there the literal set alone is at fault.
    std::vector<unsigned> overDist = {1, 1, 1};
    std::vector<unsigned> incompleteDist = {2, 2, 2};
    const Case cases[] = {
        {"empty literal code", empty, {1}},
        {"over-subscribed literal code", over, {1}},
        {"incomplete literal code", incomplete, {1}},
        {"over-subscribed distance code", fourLiteralCodes(), overDist},
        {"incomplete distance code", fourLiteralCodes(), incompleteDist},
    };
    for (const Case& c : cases) {
        BitWriter w;
        handmade::dynamicHeader(w, true, c.lit, c.dist);
        // Bits after the header keep the reader from running out of input, which would also give 0
        // and hide an accepted code set.
        w.bits(0, 32);
        Expander e = newExpander();
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u) << c.name;
    }
}

TEST(ExpanderHandMade, BadHeadersFail) {
    Expander e = newExpander();
    {
        // HLIT of 287 codes.
        BitWriter w;
        handmade::blockHeader(w, true, 2);
        // The field counts from 257, so 30 means 287 codes, one above the 286 Deflate allows.
        w.bits(30, 5);
        w.bits(0, 5);
        w.bits(15, 4);
        w.bits(0, 32);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u);
    }
    {
        // HDIST of 31 codes.
        BitWriter w;
        handmade::blockHeader(w, true, 2);
        w.bits(0, 5);
        // This field counts from 1, so 30 means 31 distance codes where at most 30 are allowed.
        w.bits(30, 5);
        w.bits(15, 4);
        w.bits(0, 32);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u);
    }
    {
        // A zero-run (code 18, 138 zeros) past the declared 258 lengths.
        BitWriter w;
        handmade::blockHeader(w, true, 2);
        w.bits(0, 5);  // 257 literal/length codes
        w.bits(0, 5);  // 1 distance code
        w.bits(15, 4);
        // Code-length code: 0 and 18 get one bit each.
        static const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // The header sends these lengths in the fixed sequence held in order, 3 bits each. With
        // one bit for both symbols, the canonical codes are 0 for symbol 0 and 1 for symbol 18.
        for (unsigned sym : order) w.bits(sym == 0 || sym == 18 ? 1 : 0, 3);
        w.code(1, 1);  // 18
        // The 7-bit field counts from 11, so 127 + 11 = 138. After this run 120 of the 258 lengths
        // are left, and the second run goes past them.
        w.bits(127, 7);  // 138 zeros
        w.code(1, 1);
        w.bits(127, 7);  // 276 > 258
        w.bits(0, 32);
        EXPECT_EQ(expand(e.get(), w.finish(), 100).result, 0u);
    }
}

// ---- truncation, corruption and the output bound ----------------------------

TEST(ExpanderRobustness, EveryTruncationFails) {
    const Bytes input = sample::text(3000, 4);
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        const Bytes stream = oracle::zlibDeflate(input, 9, strategy);
        const Bytes stored = oracle::zlibDeflate(sample::randomBytes(300, 2), 0, Z_DEFAULT_STRATEGY);
        for (const Bytes* s : std::initializer_list<const Bytes*>{&stream, &stored}) {
            Expander e = newExpander();
            // Runs from the empty prefix to one byte short of the whole. Even when nearly all the
            // data could be decoded, the result must be 0 and not a partial count.
            for (size_t len = 0; len < s->size(); ++len) {
                const Bytes prefix(s->begin(), s->begin() + static_cast<std::ptrdiff_t>(len));
                ASSERT_EQ(expand(e.get(), prefix, 20500).result, 0u) << "prefix of " << len;
            }
        }
    }
}

TEST(ExpanderRobustness, CorruptStreamsStayInBounds) {
    const Bytes input = sample::text(20000, 8);
    const Bytes stream = oracle::zlibDeflate(input, 6, Z_DEFAULT_STRATEGY);
    sample::Lcg rng(1234);
    Expander e = newExpander();
    for (int round = 0; round < 300; ++round) {
        Bytes bad = stream;
        // One to four single-bit flips. Two may hit the same bit and cancel out, so an intact
        // stream can occur as well.
        const int flips = 1 + static_cast<int>(rng.below(4));
        for (int i = 0; i < flips; ++i) bad[rng.below(static_cast<uint32_t>(bad.size()))] ^= static_cast<unsigned char>(1u << rng.below(8));
        // Any result is allowed; reads and writes must stay in their blocks.
        const Expanded r = expand(e.get(), bad, 20500);
        // The stricter check is in expand(), whose blocks of exact size let the sanitizer report
        // an access that this count would not show.
        EXPECT_LE(r.result, 20500u);
    }
    // Random garbage as well, as fixed and dynamic block headers.
    for (int round = 0; round < 300; ++round) {
        Bytes junk = sample::randomBytes(1 + rng.below(200), rng.next());
        // Clears the two type bits and sets type 1 in odd rounds (2 is binary 010) and type 2 in
        // even ones (4 is 100). The final bit stays random.
        junk[0] = static_cast<unsigned char>((junk[0] & ~6u) | (round & 1 ? 2u : 4u));
        EXPECT_LE(expand(e.get(), junk, 4096).result, 4096u);
    }
}

TEST(ExpanderRobustness, OutputBoundIsHardLimit) {
    const Bytes input = sample::text(30000, 9);
    for (int level : {0, 6}) {
        const Bytes stream = oracle::zlibDeflate(input, level, Z_DEFAULT_STRATEGY);
        // Covers no room at all, the sizes around the 16384-byte window, and one byte less than
        // the 30000 needed.
        for (uint32_t room : {0u, 1u, 100u, 16383u, 16384u, 16385u, 29999u}) {
            // Guard bytes after the room the expander is given.
            Bytes out(room + 64, 0xA5);
            Expander e = newExpander();
            // Calls cp_expand directly, because expand() hides its output block and the guard
            // bytes have to be looked at here.
            const uint32_t n = cp_expand(e.get(), stream.data(), static_cast<uint32_t>(stream.size()), out.data(), room);
            EXPECT_EQ(n, 0u) << "room " << room;
            // Only the bytes from room onwards are checked; a failed call may have written within
            // its room.
            for (size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "room " << room << " byte " << i;
        }
        Expander e = newExpander();
        const Expanded exact = expand(e.get(), stream, 30000);
        EXPECT_EQ(exact.result, 30000u);
        EXPECT_TRUE(exact.out == input);
    }
}

TEST(ExpanderRobustness, ResetStartsAtTheWindowStart) {
    Expander e = newExpander();
    const Bytes a = sample::text(1000, 1);
    // Moves the context 1000 bytes into its window, so the reset below has something to undo.
    ASSERT_EQ(expand(e.get(), oracle::zlibDeflate(a), 20500).result, a.size());
    exp_reset(e.get());
    const Bytes b = sample::text(3000, 2);
    // This stream was made without a dictionary, so it needs nothing from before the reset.
    const Expanded r = expand(e.get(), oracle::zlibDeflate(b), 20500);
    EXPECT_TRUE(r.out == b);
    EXPECT_EQ(exp_term(nullptr), nullptr);
    // A null context must give 0 before the null output is used.
    EXPECT_EQ(cp_expand(nullptr, a.data(), 10, nullptr, 0), 0u);
}

}  // namespace
