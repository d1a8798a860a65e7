#ifndef KORVATH_BASE_PASSWORD_H
#define KORVATH_BASE_PASSWORD_H

namespace korvath {

// The keyed login-password scrambler. encryptPassword turns at most maxlen - 1 bytes of in
// into twice as many letters (0x39..0x50) and a NUL; out must hold 2 * maxlen - 1 bytes.
// The seed is the connection's 16-bit seed. Both return out.
char* encryptPassword(int seed, const char* in, char* out, int maxlen);
// The inverse: out must hold maxlen bytes.
char* decryptPassword(int seed, const char* in, char* out, int maxlen);

}  // namespace korvath

#endif  // KORVATH_BASE_PASSWORD_H
