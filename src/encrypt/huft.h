#ifndef ENCRYPT_HUFT_H
#define ENCRYPT_HUFT_H

#include <cstdint>

// One entry of a Huffman decoding table, indexed by the next input bits
// (least significant bit first).
struct huft {
    uint8_t e;  // 16 literal, 15 end of block, 99 invalid code, 0..13 extra bits
                // of a length or distance, above 16: link to a sub-table of e - 16 bits
    uint8_t b;  // bits of the code used at this table's level
    union {
        uint16_t n;  // literal value, or length or distance base
        huft* t;     // the sub-table of a link
    } v;
};

enum HuftStatus {
    kHuftOk = 0,          // complete, or a single code of one bit
    kHuftIncomplete = 1,  // built, but the codes do not fill the code space
    kHuftBad = 2,         // over-subscribed, or a length above 15
    kHuftNoMemory = 3,
    kHuftEmpty = 4,       // no code at all: no table is built
};

const uint8_t kHuftLiteral = 16;
const uint8_t kHuftEndOfBlock = 15;
const uint8_t kHuftInvalid = 99;

// Builds the decoding table of the n code lengths in lens. Symbols below s
// are literals (e 16; symbol 256 is end of block, e 15); symbol i >= s gets
// base d[i - s] and extra bits e[i - s]. *m gives the wanted lookup width and
// receives the one used (no wider than the longest code, no narrower than the
// shortest). Every entry that no code reaches is marked invalid. *t receives
// the table (null unless the status is kHuftOk or kHuftIncomplete); it is one
// allocation per table or sub-table, linked so that huft_free releases all.
// hufts, when not null, is increased by the number of entries built.
HuftStatus huft_build(const unsigned* lens, unsigned n, unsigned s, const uint16_t* d, const uint8_t* e, huft** t,
                      int* m, unsigned* hufts);

// Releases a table made by huft_build (null is allowed).
void huft_free(huft* t);

#endif
