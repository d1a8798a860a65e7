// Huffman trees and bit output of the compressor.

#include <cstring>

#include "encrypt/deflate_state.h"

namespace deflate_impl {
namespace {

// Turns the literals and matches of a block into Huffman-coded Deflate output. After bi_init and
// ct_init, ct_tally buffers one symbol per call and counts its frequency; a true result tells the
// caller to end the block with flush_block. That builds the literal/length, distance and
// code-length trees, compares the cost of stored, fixed and dynamic coding, sends the block and
// resets the counts. The state lives in the IDATA passed along, and a partly filled bit buffer
// carries over into the next block.
const int extra_lbits[LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Codes 16 and up have at least 7 extra bits, which is why ct_init and d_code can look up far
// distances in units of 128.
const int extra_dbits[D_CODES] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// Lengths that seldom occur stand at the end, so that build_bl_tree can cut off the tail of zeros.
const unsigned char bl_order[BL_CODES] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const int STORED_BLOCK = 0;
const int STATIC_TREES = 1;
const int DYN_TREES = 2;
const int REP_3_6 = 16;      // repeat the previous length 3-6 times
const int REPZ_3_10 = 17;    // 3-10 zero lengths
const int REPZ_11_138 = 18;  // 11-138 zero lengths
const int BUF_SIZE = 16;     // bits in bi_buf
const int SMALLEST = 1;      // heap index of the least frequent node

// ---- bit output -----------------------------------------------------------

// Never writes past the output bound; reaching it marks the stream as lost.
inline void put_byte(IDATA* s, unsigned c) {
    if (s->outptr == s->endout) {
        // outptr stays at endout, so later bytes are dropped too, while compressed_len goes on
        // counting them.
        s->overflow = true;
        return;
    }
    *s->outptr++ = static_cast<unsigned char>(c);
}

inline void put_short(IDATA* s, unsigned w) {
    put_byte(s, w & 0xff);
    put_byte(s, (w >> 8) & 0xff);
}

// Puts `value` above the bits already waiting. Nothing masks it, so a bit set beyond `length`
// would spoil what is sent next; `length` is at most 16.
void send_bits(IDATA* s, unsigned value, int length) {
    // With 14 bits waiting and length 5, 14 > 11: the low 2 bits of value fill the buffer, 16 bits
    // go out, value >> 2 keeps the other 3, and bi_valid becomes 14 + 5 - 16 = 3.
    if (s->bi_valid > BUF_SIZE - length) {
        s->bi_buf = static_cast<uint16_t>(s->bi_buf | (value << s->bi_valid));
        put_short(s, s->bi_buf);
        s->bi_buf = static_cast<uint16_t>(value >> (BUF_SIZE - s->bi_valid));
        s->bi_valid += length - BUF_SIZE;
    } else {
        s->bi_buf = static_cast<uint16_t>(s->bi_buf | (value << s->bi_valid));
        // This may reach exactly 16; the full buffer is then written by the next send_bits or by
        // bi_windup.
        s->bi_valid += length;
    }
}

inline void send_code(IDATA* s, int c, const ct_data* tree) { send_bits(s, tree[c].fc.code, tree[c].dl.len); }

// Huffman codes go out from their top bit, but send_bits emits the lowest bit first, so codes are
// stored reversed: 110 with len 3 becomes 011. The loop runs before its test, so len must be at
// least 1.
unsigned bi_reverse(unsigned code, int len) {
    unsigned res = 0;
    do {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// Writes out the pending bits up to a byte boundary.
void bi_windup(IDATA* s) {
    if (s->bi_valid > 8) {
        put_short(s, s->bi_buf);
    } else if (s->bi_valid > 0) {
        put_byte(s, s->bi_buf);
    }
    s->bi_buf = 0;
    s->bi_valid = 0;
}

// The block's 3 header bits must already be sent, since the padding to a byte boundary comes right
// after them. put_short keeps 16 bits, so a larger len would not match the bytes that follow.
void copy_block(IDATA* s, const unsigned char* buf, unsigned len) {
    bi_windup(s);
    put_short(s, len);
    put_short(s, ~len);
    while (len--) put_byte(s, *buf++);
}

// `dist` is the match distance minus 1. For 300 the index is 256 + (300 >> 7) = 258, which holds
// code 16.
inline unsigned d_code(const IDATA* s, unsigned dist) {
    return dist < 256 ? s->dist_code[dist] : s->dist_code[256 + (dist >> 7)];
}

// ---- trees ------------------------------------------------------------

// Canonical codes from the code lengths, bit-reversed for sending.
void gen_codes(ct_data* tree, int max_code, const uint16_t* bl_count) {
    uint16_t next_code[MAX_BITS + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= MAX_BITS; ++bits) {
        // Lengths 1, 2, 3, 3 give first codes 0, 10 and 110 in binary, and the second 3-bit symbol
        // gets 111. bl_count[0] must be 0, or the codes would shift.
        code = (code + bl_count[bits - 1]) << 1;
        next_code[bits] = static_cast<uint16_t>(code);
    }
    for (int n = 0; n <= max_code; ++n) {
        const int len = tree[n].dl.len;
        if (len == 0) continue;
        tree[n].fc.code = static_cast<uint16_t>(bi_reverse(next_code[len]++, len));
    }
}

// Equal frequencies go to the shallower subtree.
inline bool smaller(const ct_data* tree, const unsigned char* depth, int n, int m) {
    return tree[n].fc.freq < tree[m].fc.freq || (tree[n].fc.freq == tree[m].fc.freq && depth[n] <= depth[m]);
}

// Sifts heap[k] down until neither child is smaller. The heap is 1-based, so the children of k are
// 2k and 2k + 1; v is held aside and written once, at its final place.
void pqdownheap(IDATA* s, const ct_data* tree, int k) {
    const int v = s->heap[k];
    int j = k << 1;
    while (j <= s->heap_len) {
        if (j < s->heap_len && smaller(tree, s->depth, s->heap[j + 1], s->heap[j])) ++j;
        if (smaller(tree, s->depth, v, s->heap[j])) break;
        s->heap[k] = s->heap[j];
        k = j;
        j <<= 1;
    }
    s->heap[k] = static_cast<uint16_t>(v);
}

// Code lengths from the built tree, limited to max_length bits; adds the
// block's cost with these codes to opt_len and with the fixed ones to static_len.
void gen_bitlen(IDATA* s, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    const int* extra = desc->extra_bits;
    const int base = desc->extra_base;
    const int max_code = desc->max_code;
    const int max_length = desc->max_length;
    const ct_data* stree = desc->static_tree;
    uint16_t* bl_count = desc->bl_count;
    int overflow = 0;

    for (int bits = 0; bits <= MAX_BITS; ++bits) bl_count[bits] = 0;
    tree[s->heap[s->heap_max]].dl.len = 0;  // the root

    // Declared outside the loop because the second pass walks back down from where it ends,
    // HEAP_SIZE.
    int h;
    for (h = s->heap_max + 1; h < HEAP_SIZE; ++h) {
        const int n = s->heap[h];
        // build_tree stored parents at lower heap positions than their children, so the parent's
        // length is already set here.
        int bits = tree[tree[n].dl.dad].dl.len + 1;
        // Inner nodes that are cut back count as overflow too, and their children are then cut
        // back in turn.
        if (bits > max_length) {
            bits = max_length;
            ++overflow;
        }
        tree[n].dl.len = static_cast<uint16_t>(bits);
        if (n > max_code) continue;  // not a leaf
        ++bl_count[bits];
        const int xbits = n >= base ? extra[n - base] : 0;
        const uint32_t f = tree[n].fc.freq;
        s->opt_len += f * static_cast<uint32_t>(bits + xbits);
        if (stree != nullptr) s->static_len += f * static_cast<uint32_t>(stree[n].dl.len + xbits);
    }
    if (overflow == 0) return;

    // Move leaves up from the deepest level until the counts fit the limit.
    do {
        int bits = max_length - 1;
        while (bl_count[bits] == 0) --bits;
        // A leaf moves one level down and takes a leaf from the deepest level as its brother. The
        // number of leaves stays the same (-1 + 2 - 1), and each round frees the space of one code
        // of max_length bits.
        --bl_count[bits];
        bl_count[bits + 1] = static_cast<uint16_t>(bl_count[bits + 1] + 2);
        --bl_count[max_length];
        overflow -= 2;
    } while (overflow > 0);

    // Hand the lengths out again, longest first, in the order of frequency.
    for (int bits = max_length; bits != 0; --bits) {
        int n = bl_count[bits];
        while (n != 0) {
            const int m = s->heap[--h];
            if (m > max_code) continue;
            if (tree[m].dl.len != bits) {
                // The difference can be negative; the signed product, added as a wrapped unsigned
                // value, still lowers opt_len correctly. static_len does not depend on these
                // lengths.
                s->opt_len += static_cast<uint32_t>((bits - tree[m].dl.len) * static_cast<int32_t>(tree[m].fc.freq));
                tree[m].dl.len = static_cast<uint16_t>(bits);
            }
            --n;
        }
    }
}

// Joins the two least frequent nodes until one is left. The heap array serves twice: the queue
// occupies 1 to heap_len, while finished nodes pile up from the back, least frequent last, for
// gen_bitlen. Inner nodes are numbered from elems up, so the tree array needs room beyond its
// symbols.
void build_tree(IDATA* s, tree_desc* desc) {
    ct_data* tree = desc->dyn_tree;
    const ct_data* stree = desc->static_tree;
    const int elems = desc->elems;
    int max_code = -1;
    int node = elems;

    s->heap_len = 0;
    s->heap_max = HEAP_SIZE;
    for (int n = 0; n < elems; ++n) {
        if (tree[n].fc.freq != 0) {
            s->heap[++s->heap_len] = static_cast<uint16_t>(max_code = n);
            s->depth[n] = 0;
        } else {
            // A length left from an earlier block would otherwise get a code and be sent with the
            // tree.
            tree[n].dl.len = 0;
        }
    }

    // Deflate needs at least one code of each kind, and two for a proper tree:
    // give unused symbols a frequency of 1.
    while (s->heap_len < 2) {
        // Picks a symbol that is not in use: with no symbols it adds 0 and then 1, with only
        // symbol 0 it adds 1, with only symbol 5 it adds 0.
        const int added = max_code < 2 ? ++max_code : 0;
        s->heap[++s->heap_len] = static_cast<uint16_t>(added);
        tree[added].fc.freq = 1;
        s->depth[added] = 0;
        // Takes back in advance what gen_bitlen will add for a symbol that is not sent: with two
        // leaves, both codes are 1 bit long.
        --s->opt_len;
        if (stree != nullptr) s->static_len -= stree[added].dl.len;
    }
    desc->max_code = max_code;

    for (int n = s->heap_len / 2; n >= 1; --n) pqdownheap(s, tree, n);

    do {
        const int n = s->heap[SMALLEST];
        s->heap[SMALLEST] = s->heap[s->heap_len--];
        pqdownheap(s, tree, SMALLEST);
        const int m = s->heap[SMALLEST];

        s->heap[--s->heap_max] = static_cast<uint16_t>(n);
        s->heap[--s->heap_max] = static_cast<uint16_t>(m);

        // Sums are kept in 16 bits, so the frequencies of one tree must add up to less than 65536.
        tree[node].fc.freq = static_cast<uint16_t>(tree[n].fc.freq + tree[m].fc.freq);
        s->depth[node] = static_cast<unsigned char>((s->depth[n] >= s->depth[m] ? s->depth[n] : s->depth[m]) + 1);
        tree[n].dl.dad = tree[m].dl.dad = static_cast<uint16_t>(node);
        s->heap[SMALLEST] = static_cast<uint16_t>(node++);
        pqdownheap(s, tree, SMALLEST);
    } while (s->heap_len >= 2);

    s->heap[--s->heap_max] = s->heap[SMALLEST];
    gen_bitlen(s, desc);
    gen_codes(tree, max_code, desc->bl_count);
}

// Counts the code-length symbols (with runs) needed to send a tree.
void scan_tree(IDATA* s, ct_data* tree, int max_code) {
    int prevlen = -1;
    int nextlen = tree[0].dl.len;
    int count = 0;
    // A new nonzero length is sent once and then repeated 3 to 6 times, hence runs of 4 to 7. Once
    // that length was the previous one sent, runs of 3 to 6 do. Twelve lengths of 8 thus count as
    // one 8 and two REP_3_6, for 7 and then 5 of them.
    int max_count = 7;
    int min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;
    // Differs from every real length, so the last run ends at max_code. It stays in place for
    // send_tree, which also reads one entry past the end.
    tree[max_code + 1].dl.len = 0xffff;  // guard

    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = tree[n + 1].dl.len;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            s->bl_tree[curlen].fc.freq = static_cast<uint16_t>(s->bl_tree[curlen].fc.freq + count);
        } else if (curlen != 0) {
            if (curlen != prevlen) ++s->bl_tree[curlen].fc.freq;
            ++s->bl_tree[REP_3_6].fc.freq;
        } else if (count <= 10) {
            ++s->bl_tree[REPZ_3_10].fc.freq;
        } else {
            ++s->bl_tree[REPZ_11_138].fc.freq;
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138, min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

// Sends a tree's code lengths with the code-length code (same runs as scan_tree).
void send_tree(IDATA* s, const ct_data* tree, int max_code) {
    // The run decisions must match scan_tree step by step: a symbol that was not counted there may
    // have no code, and opt_len would no longer fit the output.
    int prevlen = -1;
    int nextlen = tree[0].dl.len;
    int count = 0;
    int max_count = 7;
    int min_count = 4;
    if (nextlen == 0) max_count = 138, min_count = 3;

    for (int n = 0; n <= max_code; ++n) {
        const int curlen = nextlen;
        nextlen = tree[n + 1].dl.len;
        if (++count < max_count && curlen == nextlen) continue;
        if (count < min_count) {
            do send_code(s, curlen, s->bl_tree); while (--count != 0);
        } else if (curlen != 0) {
            if (curlen != prevlen) {
                send_code(s, curlen, s->bl_tree);
                // The first length went out on its own, so a run of 7 leaves 6, sent as 3 in the 2
                // extra bits.
                --count;
            }
            send_code(s, REP_3_6, s->bl_tree);
            send_bits(s, static_cast<unsigned>(count - 3), 2);
        } else if (count <= 10) {
            send_code(s, REPZ_3_10, s->bl_tree);
            send_bits(s, static_cast<unsigned>(count - 3), 3);
        } else {
            send_code(s, REPZ_11_138, s->bl_tree);
            send_bits(s, static_cast<unsigned>(count - 11), 7);
        }
        count = 0;
        prevlen = curlen;
        if (nextlen == 0) {
            max_count = 138, min_count = 3;
        } else if (curlen == nextlen) {
            max_count = 6, min_count = 3;
        } else {
            max_count = 7, min_count = 4;
        }
    }
}

// Builds the code-length tree; returns the index in bl_order of the last code sent.
int build_bl_tree(IDATA* s) {
    // Both trees must be built before this, as their code lengths are the input here.
    scan_tree(s, s->dyn_ltree, s->l_desc.max_code);
    scan_tree(s, s->dyn_dtree, s->d_desc.max_code);
    build_tree(s, &s->bl_desc);
    int max_blindex;
    // Trailing zero lengths are not sent, but at least 4 are.
    for (max_blindex = BL_CODES - 1; max_blindex >= 3; --max_blindex)
        if (s->bl_tree[bl_order[max_blindex]].dl.len != 0) break;
    // Adds 3 bits for each code-length length sent and the three count fields of 5, 5 and 4 bits.
    // opt_len is complete only now, so block types can be compared only after this call.
    s->opt_len += 3 * (static_cast<uint32_t>(max_blindex) + 1) + 5 + 5 + 4;
    return max_blindex;
}

void send_all_trees(IDATA* s, int lcodes, int dcodes, int blcodes) {
    // lcodes is at least 257 because init_block gives END_BLOCK a frequency of 1, so the
    // subtraction cannot go below zero.
    send_bits(s, static_cast<unsigned>(lcodes - 257), 5);
    send_bits(s, static_cast<unsigned>(dcodes - 1), 5);
    send_bits(s, static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; ++rank) send_bits(s, s->bl_tree[bl_order[rank]].dl.len, 3);
    send_tree(s, s->dyn_ltree, lcodes - 1);
    send_tree(s, s->dyn_dtree, dcodes - 1);
}

// Replays the symbols in the order ct_tally stored them, with separate positions for lengths and
// literals, distances and flag bytes. An empty block still sends END_BLOCK.
void compress_block(IDATA* s, const ct_data* ltree, const ct_data* dtree) {
    unsigned lx = 0, dx = 0, fx = 0;
    unsigned flag = 0;
    if (s->last_lit != 0) {
        do {
            // One flag byte covers eight symbols, lowest bit first; a set bit marks a match.
            if ((lx & 7) == 0) flag = s->flag_buf[fx++];
            unsigned lc = s->l_buf[lx++];
            if ((flag & 1) == 0) {
                send_code(s, static_cast<int>(lc), ltree);
            } else {
                unsigned code = s->length_code[lc];
                send_code(s, static_cast<int>(code) + LITERALS + 1, ltree);
                int extra = extra_lbits[code];
                // For a match of length 20, lc is 17: code 12 starts at 16, so the 2 extra bits
                // carry 1.
                if (extra != 0) send_bits(s, lc - static_cast<unsigned>(s->base_length[code]), extra);
                unsigned dist = s->d_buf[dx++];
                code = d_code(s, dist);
                send_code(s, static_cast<int>(code), dtree);
                extra = extra_dbits[code];
                if (extra != 0) send_bits(s, dist - static_cast<unsigned>(s->base_dist[code]), extra);
            }
            flag >>= 1;
        } while (lx < s->last_lit);
    }
    send_code(s, END_BLOCK, ltree);
}

}  // namespace

// Belongs before the first block only: flush_block leaves pending bits here between blocks, and
// clearing them would lose output.
void bi_init(IDATA* s) {
    s->bi_buf = 0;
    s->bi_valid = 0;
}

void init_block(IDATA* s) {
    for (int n = 0; n < L_CODES; ++n) s->dyn_ltree[n].fc.freq = 0;
    for (int n = 0; n < D_CODES; ++n) s->dyn_dtree[n].fc.freq = 0;
    for (int n = 0; n < BL_CODES; ++n) s->bl_tree[n].fc.freq = 0;
    s->dyn_ltree[END_BLOCK].fc.freq = 1;
    s->opt_len = s->static_len = 0;
    s->last_lit = s->last_dist = s->last_flags = 0;
    s->flags = 0;
    s->flag_bit = 1;
}

void ct_init(IDATA* s) {
    s->l_desc = tree_desc{s->dyn_ltree, s->static_ltree, extra_lbits, LITERALS + 1, L_CODES, MAX_BITS, 0, {}};
    s->d_desc = tree_desc{s->dyn_dtree, s->static_dtree, extra_dbits, 0, D_CODES, MAX_BITS, 0, {}};
    s->bl_desc = tree_desc{s->bl_tree, nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0, {}};
    s->compressed_len = 0;
    s->input_len = 0;

    // These tables depend on constants alone, so later calls on the same IDATA keep them.
    if (!s->static_built) {
        int length = 0;
        int code;
        for (code = 0; code < LENGTH_CODES - 1; ++code) {
            s->base_length[code] = length;
            for (int n = 0; n < (1 << extra_lbits[code]); ++n) s->length_code[length++] = static_cast<unsigned char>(code);
        }
        // Length 258 fits code 284 with 5 extra bits too, but code 285 needs none.
        s->length_code[length - 1] = static_cast<unsigned char>(code);

        int dist = 0;
        for (code = 0; code < 16; ++code) {
            s->base_dist[code] = dist;
            for (int n = 0; n < (1 << extra_dbits[code]); ++n) s->dist_code[dist++] = static_cast<unsigned char>(code);
        }
        dist >>= 7;  // from here on, distances are looked up in units of 128
        for (; code < D_CODES; ++code) {
            // dist is now 256 >> 7 = 2, so code 16 starts at 2 << 7 = 256 and fills
            // dist_code[258].
            s->base_dist[code] = dist << 7;
            for (int n = 0; n < (1 << (extra_dbits[code] - 7)); ++n)
                s->dist_code[256 + dist++] = static_cast<unsigned char>(code);
        }

        uint16_t bl_count[MAX_BITS + 1] = {};
        int n = 0;
        while (n <= 143) s->static_ltree[n++].dl.len = 8, ++bl_count[8];
        while (n <= 255) s->static_ltree[n++].dl.len = 9, ++bl_count[9];
        while (n <= 279) s->static_ltree[n++].dl.len = 7, ++bl_count[7];
        while (n <= 287) s->static_ltree[n++].dl.len = 8, ++bl_count[8];
        // Symbols 286 and 287 do not occur in data, but they must be counted: without them the
        // 9-bit codes would start at 396 instead of 400.
        gen_codes(s->static_ltree, L_CODES + 1, bl_count);
        for (n = 0; n < D_CODES; ++n) {
            s->static_dtree[n].dl.len = 5;
            s->static_dtree[n].fc.code = static_cast<uint16_t>(bi_reverse(static_cast<unsigned>(n), 5));
        }
        s->static_built = true;
    }
    init_block(s);
}

// With dist 0, lc is a literal byte; otherwise dist is the match distance and lc its length minus
// 3. After a true result the block must be flushed before the next call, or the buffers could run
// over.
bool ct_tally(IDATA* s, unsigned dist, unsigned lc) {
    s->l_buf[s->last_lit++] = static_cast<unsigned char>(lc);
    if (dist == 0) {
        ++s->dyn_ltree[lc].fc.freq;
    } else {
        --dist;
        ++s->dyn_ltree[s->length_code[lc] + LITERALS + 1].fc.freq;
        ++s->dyn_dtree[d_code(s, dist)].fc.freq;
        s->d_buf[s->last_dist++] = static_cast<uint16_t>(dist);
        s->flags = static_cast<unsigned char>(s->flags | s->flag_bit);
    }
    s->flag_bit = static_cast<unsigned char>(s->flag_bit << 1);
    if ((s->last_lit & 7) == 0) {
        s->flag_buf[s->last_flags++] = s->flags;
        s->flags = 0;
        s->flag_bit = 1;
    }
    // Every 4096 symbols: end the block early when it compresses well and is
    // mostly literals, so that the next block's trees can adapt.
    if ((s->last_lit & 0xfff) == 0) {
        // A rough guess of 8 bits per symbol, plus 5 and the extra bits per distance. With 4096
        // symbols, 1000 of them matches of distance code 10, this gives (32768 + 9000) >> 3 = 5221
        // bytes, so the block ends from 10444 input bytes on.
        uint32_t out_length = s->last_lit * 8u;
        const uint32_t in_length = static_cast<uint32_t>(static_cast<int32_t>(s->strstart) - s->block_start);
        for (int dcode = 0; dcode < D_CODES; ++dcode)
            out_length += s->dyn_dtree[dcode].fc.freq * (5u + static_cast<uint32_t>(extra_dbits[dcode]));
        out_length >>= 3;
        if (s->last_dist < s->last_lit / 2 && out_length < in_length / 2) return true;
    }
    return s->last_lit == LIT_BUFSIZE - 1 || s->last_dist == DIST_BUFSIZE;
}

void flush_block(IDATA* s, const unsigned char* buf, uint32_t stored_len, bool eof) {
    s->flag_buf[s->last_flags] = s->flags;  // the last, partly filled flag byte
    s->input_len += stored_len;

    build_tree(s, &s->l_desc);
    build_tree(s, &s->d_desc);
    const int max_blindex = build_bl_tree(s);

    // Adds the 3 header bits and rounds up to bytes: 100 bits give 110 >> 3 = 13.
    uint32_t opt_lenb = (s->opt_len + 3 + 7) >> 3;
    const uint32_t static_lenb = (s->static_len + 3 + 7) >> 3;
    // On a tie the fixed trees win; the equality test below relies on opt_lenb having become the
    // smaller of the two.
    if (static_lenb <= opt_lenb) opt_lenb = static_lenb;

    const unsigned last = eof ? 1u : 0u;
    // The 4 bytes are the length and its complement. Without buf the input cannot be copied, so
    // one of the tree forms is used whatever its size.
    if (stored_len + 4 <= opt_lenb && buf != nullptr) {
        send_bits(s, (STORED_BLOCK << 1) + last, 3);
        // Rounds up past the 3 header bits to the byte boundary copy_block pads to: 13 becomes 16,
        // 14 becomes 24.
        s->compressed_len = (s->compressed_len + 3 + 7) & ~7u;
        s->compressed_len += (stored_len + 4) << 3;
        copy_block(s, buf, stored_len);
    } else if (static_lenb == opt_lenb) {
        send_bits(s, (STATIC_TREES << 1) + last, 3);
        compress_block(s, s->static_ltree, s->static_dtree);
        s->compressed_len += 3 + s->static_len;
    } else {
        send_bits(s, (DYN_TREES << 1) + last, 3);
        send_all_trees(s, s->l_desc.max_code + 1, s->d_desc.max_code + 1, max_blindex + 1);
        compress_block(s, s->dyn_ltree, s->dyn_dtree);
        s->compressed_len += 3 + s->opt_len;
    }
    // Must follow the sending, which still needs last_lit and the trees.
    init_block(s);
    if (eof) {
        bi_windup(s);
        // Makes a later division by 8 round up, so the padded last byte is counted.
        s->compressed_len += 7;
    }
}

}  // namespace deflate_impl
