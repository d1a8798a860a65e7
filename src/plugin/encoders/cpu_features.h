#ifndef PLUGIN_ENCODERS_CPU_FEATURES_H
#define PLUGIN_ENCODERS_CPU_FEATURES_H

// True where the processor runs SSSE3, which the encoders' wide loops need; asked
// once. Always false off x86.
inline bool HasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
#else
  return false;
#endif
}

#endif  // PLUGIN_ENCODERS_CPU_FEATURES_H
