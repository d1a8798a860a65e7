#ifndef ENCRYPT_DEFLATE_STATE_H
#define ENCRYPT_DEFLATE_STATE_H

// The compressor's context, shared by its matcher (deflate.cpp) and its
// Huffman trees and bit output (trees.cpp). Not for use outside encrypt/.

#include <cstdint>

namespace deflate_impl {

const unsigned WSIZE = 16384;  // history size
const unsigned WMASK = WSIZE - 1;
const unsigned MIN_MATCH = 3;
const unsigned MAX_MATCH = 258;
const unsigned MIN_LOOKAHEAD = MAX_MATCH + MIN_MATCH + 1;  // 262
const unsigned MAX_DIST = WSIZE - MIN_LOOKAHEAD;           // 16122
const unsigned WINDOW_SIZE = 2 * WSIZE;
// Room past the window so that hashing and comparing near its end stay inside the buffer.
const unsigned WINDOW_SLACK = MAX_MATCH + 8;

const unsigned HASH_BITS = 13;
const unsigned HASH_SIZE = 1u << HASH_BITS;
const unsigned HASH_MASK = HASH_SIZE - 1;
const unsigned H_SHIFT = (HASH_BITS + MIN_MATCH - 1) / MIN_MATCH;  // 5
const unsigned NIL = 0;

const unsigned LIT_BUFSIZE = 0x2000;
const unsigned DIST_BUFSIZE = 0x2000;

const int MAX_BITS = 15;
const int MAX_BL_BITS = 7;
const int LENGTH_CODES = 29;
const int LITERALS = 256;
const int END_BLOCK = 256;
const int L_CODES = LITERALS + 1 + LENGTH_CODES;  // 286
const int D_CODES = 30;
const int BL_CODES = 19;
const int HEAP_SIZE = 2 * L_CODES + 1;  // 573

// A tree node: frequency or code, and parent or code length.
struct ct_data {
    union {
        uint16_t freq;
        uint16_t code;
    } fc;
    union {
        uint16_t dad;
        uint16_t len;
    } dl;
};

struct tree_desc {
    ct_data* dyn_tree;
    const ct_data* static_tree;  // null for the code-length tree
    const int* extra_bits;
    int extra_base;  // first code with extra bits
    int elems;       // number of symbols
    int max_length;  // longest code allowed
    int max_code;    // largest code with a non-zero frequency
    uint16_t bl_count[MAX_BITS + 1];  // codes of each length
};

struct IDATA {
    const unsigned char* c_inbuf;
    uint32_t c_insize;

    unsigned char* outbuf;
    unsigned char* outptr;
    unsigned char* endout;
    bool overflow;  // the output bound was reached; the stream is lost

    unsigned char* l_buf;  // literals, or match lengths minus 3
    uint16_t* d_buf;       // match distances minus 1

    uint16_t bi_buf;  // output bits, least significant first
    int bi_valid;

    ct_data dyn_ltree[HEAP_SIZE];
    ct_data dyn_dtree[2 * D_CODES + 1];
    ct_data static_ltree[L_CODES + 2];
    ct_data static_dtree[D_CODES];
    ct_data bl_tree[2 * BL_CODES + 1];
    tree_desc l_desc;
    tree_desc d_desc;
    tree_desc bl_desc;
    bool static_built;

    uint16_t heap[HEAP_SIZE];
    int heap_len;
    int heap_max;
    unsigned char depth[HEAP_SIZE];

    unsigned char length_code[MAX_MATCH - MIN_MATCH + 1];
    unsigned char dist_code[512];
    int base_length[LENGTH_CODES];
    int base_dist[D_CODES];

    unsigned char flag_buf[LIT_BUFSIZE / 8];  // 1 bit per symbol: a match
    unsigned last_lit;
    unsigned last_dist;
    unsigned last_flags;
    unsigned char flags;
    unsigned char flag_bit;

    uint32_t opt_len;         // block bits with dynamic trees
    uint32_t static_len;      // block bits with the fixed trees
    uint32_t compressed_len;  // output bits of the current call
    uint32_t input_len;       // input bytes compressed (a statistic)

    int32_t block_start;  // window position of the current block; negative once slid out
    unsigned strstart;

    unsigned char* window;  // WINDOW_SIZE + WINDOW_SLACK bytes
    uint16_t* prev;         // WSIZE links to the previous position of the same hash
    uint16_t* head;         // HASH_SIZE latest positions

    unsigned ins_h;
    unsigned prev_length;
    unsigned match_start;
    int eofile;
    unsigned lookahead;
};

// trees.cpp
void ct_init(IDATA* s);     // fixed trees on first use, then a new block
void init_block(IDATA* s);
bool ct_tally(IDATA* s, unsigned dist, unsigned lc);  // true: flush the block now
// Ends the current block (buf: its bytes in the window, or null when they are
// no longer there) and starts a new one.
void flush_block(IDATA* s, const unsigned char* buf, uint32_t stored_len, bool eof);
void bi_init(IDATA* s);

}  // namespace deflate_impl

#endif
