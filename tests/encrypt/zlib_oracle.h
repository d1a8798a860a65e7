#ifndef TESTS_ENCRYPT_ZLIB_ORACLE_H
#define TESTS_ENCRYPT_ZLIB_ORACLE_H

// zlib as an independent Deflate implementation: raw streams (no header), 16 KiB window.

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace oracle {

using Bytes = std::vector<unsigned char>;

const int kWindowBits = -14;

// Raw Deflate of data with zlib; dict, when given, is the preset history.
inline bool zlibDeflate(const Bytes& data, int level, int strategy, const Bytes& dict, Bytes* out) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, kWindowBits, 8, strategy) != Z_OK) return false;
    if (!dict.empty() && deflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())) != Z_OK) {
        deflateEnd(&z);
        return false;
    }
    out->assign(deflateBound(&z, static_cast<uLong>(data.size())) + 16, 0);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = deflate(&z, Z_FINISH);
    out->resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END;
}

inline Bytes zlibDeflate(const Bytes& data, int level = Z_DEFAULT_COMPRESSION, int strategy = Z_DEFAULT_STRATEGY,
                         const Bytes& dict = Bytes()) {
    Bytes out;
    if (!zlibDeflate(data, level, strategy, dict, &out)) out.clear();
    return out;
}

// Raw inflate with zlib; the stream must end exactly (a final block) within data.
inline bool zlibInflate(const Bytes& stream, const Bytes& dict, Bytes* out, size_t limit = 1u << 24) {
    z_stream z{};
    if (inflateInit2(&z, kWindowBits) != Z_OK) return false;
    if (!dict.empty() && inflateSetDictionary(&z, dict.data(), static_cast<uInt>(dict.size())) != Z_OK) {
        inflateEnd(&z);
        return false;
    }
    out->assign(limit, 0);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = inflate(&z, Z_FINISH);
    out->resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

// The last 16 KiB of what came before: the history a dictionary may give.
inline Bytes history(const Bytes& before) {
    const size_t keep = std::min<size_t>(before.size(), 16384);
    return Bytes(before.end() - static_cast<std::ptrdiff_t>(keep), before.end());
}

}  // namespace oracle

#endif
