/* A shared object holding one fused multiply-add instruction: the shared
 * library audit must reject it (test shared_library_audit_rejects_fma). */
float tulAuditFmaProbe(float a, float b, float c) {
#if defined(__x86_64__) || defined(__i386__)
    __asm__("vfmadd231ss %2, %1, %0" : "+x"(c) : "x"(a), "x"(b));
#elif defined(__arm__)
    __asm__(".fpu vfpv4\n\tvfma.f32 %0, %1, %2" : "+t"(c) : "t"(a), "t"(b));
#else
#error "no fused multiply-add probe for this machine"
#endif
    return c;
}
