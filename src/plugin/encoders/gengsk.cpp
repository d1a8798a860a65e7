#include "plugin/encoders/gengsk.h"

#include <cstring>

#include "plugin/encoders/md5.h"
#include "plugin/encoders/uuencode.h"

char* GenWireGsk(const char* buf) {
    MD5CTX* ctx = MD5_Create();
    if (ctx == nullptr) return nullptr;
    unsigned char digest[16];
    const unsigned char* p = reinterpret_cast<const unsigned char*>(buf != nullptr ? buf : "");
    // Fed in pieces so that a text longer than 32 bits can count is still hashed whole.
    for (size_t left = std::strlen(reinterpret_cast<const char*>(p)); left > 0;) {
        const uint32_t piece = left > 0x10000000u ? 0x10000000u : static_cast<uint32_t>(left);
        MD5_Update(ctx, p, piece);
        p += piece;
        left -= piece;
    }
    MD5_Final(digest, ctx);
    MD5_Destroy(ctx);
    return Encode64(digest, sizeof digest);
}
