#include "encrypt/deflate.h"

#include <cstring>
#include <new>

#include "encrypt/deflate_state.h"

namespace deflate_impl {
namespace {

const unsigned max_chain_length = 32;  // chain links followed per search
const unsigned nice_match = 32;        // a match this long ends the search
const unsigned max_insert_length = 32; // longer matches are not entered in the hash chains

inline void update_hash(unsigned& h, unsigned char c) { h = ((h << H_SHIFT) ^ c) & HASH_MASK; }

// Enters position pos in the hash chains and returns the previous head of its chain.
inline unsigned insert_string(IDATA* s, unsigned pos) {
    update_hash(s->ins_h, s->window[pos + MIN_MATCH - 1]);
    const unsigned match_head = s->head[s->ins_h];
    s->prev[pos & WMASK] = static_cast<uint16_t>(match_head);
    s->head[s->ins_h] = static_cast<uint16_t>(pos);
    return match_head;
}

unsigned read_buf(IDATA* s, unsigned char* buf, unsigned size) {
    const unsigned n = s->c_insize < size ? s->c_insize : size;
    if (n > 0) {
        std::memcpy(buf, s->c_inbuf, n);
        s->c_inbuf += n;
        s->c_insize -= n;
    }
    return n;
}

// Slides the window down by WSIZE once the position nears its end, then reads
// as much input as fits after the bytes ahead.
void fill_window(IDATA* s) {
    unsigned more = WINDOW_SIZE - s->lookahead - s->strstart;
    if (s->strstart >= WSIZE + MAX_DIST) {
        std::memcpy(s->window, s->window + WSIZE, WSIZE);
        s->match_start -= WSIZE;
        s->strstart -= WSIZE;
        s->block_start -= static_cast<int32_t>(WSIZE);
        // Positions older than the move fall out of the history.
        for (unsigned n = 0; n < HASH_SIZE; ++n) {
            const unsigned m = s->head[n];
            s->head[n] = static_cast<uint16_t>(m >= WSIZE ? m - WSIZE : NIL);
        }
        for (unsigned n = 0; n < WSIZE; ++n) {
            const unsigned m = s->prev[n];
            s->prev[n] = static_cast<uint16_t>(m >= WSIZE ? m - WSIZE : NIL);
        }
        more += WSIZE;
    }
    if (!s->eofile) {
        const unsigned n = read_buf(s, s->window + s->strstart + s->lookahead, more);
        if (n == 0) {
            s->eofile = 1;
        } else {
            s->lookahead += n;
        }
    }
}

// Longest match for the current position along the hash chain from cur_match,
// cut to the bytes ahead; the result is at least prev_length (2).
unsigned longest_match(IDATA* s, unsigned cur_match) {
    unsigned chain_length = max_chain_length;
    const unsigned char* const scan = s->window + s->strstart;
    const unsigned limit = s->strstart > MAX_DIST ? s->strstart - MAX_DIST : NIL;
    const unsigned max_len = s->lookahead < MAX_MATCH ? s->lookahead : MAX_MATCH;
    unsigned best_len = s->prev_length;
    if (max_len <= best_len) return best_len;

    do {
        const unsigned char* const match = s->window + cur_match;
        // Cheap rejections first: the bytes that would end a better match, then the first three.
        if (match[best_len] != scan[best_len] || match[best_len - 1] != scan[best_len - 1] || match[0] != scan[0] ||
            match[1] != scan[1] || match[2] != scan[2])
            continue;
        unsigned len = MIN_MATCH;
        while (len < max_len && match[len] == scan[len]) ++len;
        if (len > best_len) {
            s->match_start = cur_match;
            best_len = len;
            if (len >= nice_match || len >= max_len) break;
        }
    } while ((cur_match = s->prev[cur_match & WMASK]) > limit && --chain_length != 0);
    return best_len;
}

inline void flush_current_block(IDATA* s, bool eof) {
    const unsigned char* buf = s->block_start >= 0 ? s->window + s->block_start : nullptr;
    flush_block(s, buf, static_cast<uint32_t>(static_cast<int32_t>(s->strstart) - s->block_start), eof);
    s->block_start = static_cast<int32_t>(s->strstart);
}

// The fast method: no lazy evaluation; a match is taken as soon as it is found.
void deflate_fast(IDATA* s) {
    s->prev_length = MIN_MATCH - 1;
    while (s->lookahead != 0) {
        const unsigned hash_head = insert_string(s, s->strstart);
        unsigned match_length = 0;
        if (hash_head != NIL && s->strstart - hash_head <= MAX_DIST) {
            match_length = longest_match(s, hash_head);
            if (match_length > s->lookahead) match_length = s->lookahead;
        }
        bool flush;
        if (match_length >= MIN_MATCH) {
            flush = ct_tally(s, s->strstart - s->match_start, match_length - MIN_MATCH);
            s->lookahead -= match_length;
            if (match_length <= max_insert_length) {
                // Enter the positions inside the match, so later matches can start there.
                while (--match_length != 0) insert_string(s, ++s->strstart);
                ++s->strstart;
            } else {
                s->strstart += match_length;
                s->ins_h = s->window[s->strstart];
                update_hash(s->ins_h, s->window[s->strstart + 1]);
            }
        } else {
            flush = ct_tally(s, 0, s->window[s->strstart]);
            --s->lookahead;
            ++s->strstart;
        }
        if (flush) flush_current_block(s, false);
        while (s->lookahead < MIN_LOOKAHEAD && !s->eofile) fill_window(s);
    }
    flush_current_block(s, true);
}

void freeBuffers(IDATA* s) {
    delete[] s->window;
    delete[] s->prev;
    delete[] s->head;
    delete[] s->l_buf;
    delete[] s->d_buf;
}

}  // namespace
}  // namespace deflate_impl

using namespace deflate_impl;

void* comp_init() {
    IDATA* s = new (std::nothrow) IDATA();
    if (s == nullptr) return nullptr;
    s->window = new (std::nothrow) unsigned char[WINDOW_SIZE + WINDOW_SLACK]();
    s->prev = new (std::nothrow) uint16_t[WSIZE]();
    s->head = new (std::nothrow) uint16_t[HASH_SIZE]();
    s->l_buf = new (std::nothrow) unsigned char[LIT_BUFSIZE]();
    s->d_buf = new (std::nothrow) uint16_t[DIST_BUFSIZE]();
    if (s->window == nullptr || s->prev == nullptr || s->head == nullptr || s->l_buf == nullptr ||
        s->d_buf == nullptr) {
        return comp_term(s);
    }
    comp_reset(s);
    return s;
}

void comp_reset(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return;
    std::memset(s->head, 0, HASH_SIZE * sizeof s->head[0]);
    std::memset(s->prev, 0, WSIZE * sizeof s->prev[0]);
    s->strstart = 0;
    s->block_start = 0;
    s->lookahead = 0;
    s->match_start = 0;
    s->ins_h = 0;
    s->prev_length = MIN_MATCH - 1;
    bi_init(s);
    ct_init(s);
}

void* comp_term(void* ctx) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr) return nullptr;
    freeBuffers(s);
    delete s;
    return nullptr;
}

uint32_t cp_compress_bound(uint32_t inlen) {
    // Every block but the last covers at least 4096 input bytes and costs at
    // most 9 bits a byte (fixed codes) or its bytes plus 5 (stored), plus 42
    // bits of header and end code; the last flush rounds up to a byte.
    const uint64_t blocks = inlen / 4096u + 1;
    const uint64_t bound = static_cast<uint64_t>(inlen) + (static_cast<uint64_t>(inlen) + 7) / 8 + 6 * blocks + 2;
    return bound > UINT32_MAX ? 0 : static_cast<uint32_t>(bound);
}

uint32_t cp_compress(void* ctx, const unsigned char* in, uint32_t inlen, unsigned char* out, uint32_t outlen) {
    IDATA* s = static_cast<IDATA*>(ctx);
    if (s == nullptr || out == nullptr) return 0;
    if (in == nullptr) inlen = 0;
    s->c_inbuf = in;
    s->c_insize = inlen;
    s->outbuf = s->outptr = out;
    s->endout = out + outlen;
    s->overflow = false;
    s->compressed_len = 0;
    s->eofile = 0;
    s->block_start = static_cast<int32_t>(s->strstart);

    do fill_window(s);
    while (s->lookahead < MIN_LOOKAHEAD && !s->eofile);
    s->ins_h = s->window[s->strstart];
    update_hash(s->ins_h, s->window[s->strstart + 1]);

    deflate_fast(s);

    if (s->overflow) {
        comp_reset(s);
        return 0;
    }
    return static_cast<uint32_t>(s->outptr - s->outbuf);
}
