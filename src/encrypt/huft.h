#ifndef ENCRYPT_HUFT_H
#define ENCRYPT_HUFT_H

#include <cstdint>

// One entry of a Huffman decoding table, indexed by the next input bits
// (least significant bit first). A table and its sub-tables lie in one array
// that the caller provides: no allocation per table or entry.
struct huft {
    uint8_t e;   // 16 literal, 15 end of block, 99 invalid code, 0..13 extra bits
                 // of a length or distance, above 16: link to a sub-table of e - 16 bits
    uint8_t b;   // bits of the code used at this table's level
    uint16_t n;  // literal value, or length or distance base; for a link, where the
                 // sub-table starts in the array
};

enum HuftStatus {
    kHuftOk = 0,          // complete, or a single code of one bit
    kHuftIncomplete = 1,  // built, but the codes do not fill the code space
    kHuftBad = 2,         // over-subscribed, or a length above 15
    kHuftNoMemory = 3,    // the array is too small for the table
    kHuftEmpty = 4,       // no code at all: no table is built
};

const uint8_t kHuftLiteral = 16;
const uint8_t kHuftEndOfBlock = 15;
const uint8_t kHuftInvalid = 99;

// Entries that every complete code of Deflate fits in (with its sub-tables): 286
// literal/length symbols with a 9-bit lookup (852), and 30 distance symbols with a
// 6-bit one (592). A wider distance lookup usually fits too; when it does not, the
// build says so (kHuftNoMemory) and the 6-bit one is built instead.
const unsigned kHuftLitLenEntries = 852;
const unsigned kHuftDistEntries = 1024;
const int kHuftDistBitsThatAlwaysFit = 6;

// Builds the decoding table of the n code lengths in lens into table[0, capacity),
// the root table first. Symbols below s are literals (e 16; symbol 256 is end of
// block, e 15); symbol i >= s gets base d[i - s] and extra bits e[i - s]. *m gives
// the wanted lookup width and receives the one used (no wider than the longest
// code, no narrower than the shortest). Every entry that no code reaches is marked
// invalid. The table is usable when the status is kHuftOk or kHuftIncomplete.
// used, when not null, receives the number of entries built.
HuftStatus huft_build(const unsigned* lens, unsigned n, unsigned s, const uint16_t* d, const uint8_t* e, huft* table,
                      unsigned capacity, int* m, unsigned* used);

#endif
