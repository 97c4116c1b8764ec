// The real transform's even/odd split around the library's own 256-point
// transforms, rendered operation by operation and compared bit for bit with
// realFftForward and realFftInverse, including what they leave in their work
// buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dsp/dispatch.h"
#include "dsp/fft.h"
#include "interface/instance.h"
#include "support/test_support.h"
#include "tables/constant_tables.h"

namespace {

using testsupport::bitsOf;
using testsupport::Random;

// Each form of the transform runs beside a scalar reference on equal inputs, then outputs and work
// buffers are compared float by float. The reference calls the library's 256-point transforms, so
// the test bears on the split arithmetic and the buffer clearing around them. Buffers start with
// stale or marker values, so a missed clear or a write past the end shows up as a difference.
constexpr float kJunk = -98765.4f;

// The even samples sit at input floats 0..255 and the odd ones at 260..515. The odd half's
// spectrum is written over the even samples, so the even transform has to run first.
void refForward(float* input, float* output) {
    const float* w = tul::kTables.fft.splitTwiddles;
    // The half transform writes floats 0..256 only. Clearing first makes float 257, the imaginary
    // part of bin 128 that the loop reads, zero.
    for (int i = 0; i < 260; ++i) output[i] = 0.0f;
    tul::halfFftForward(input, output);
    for (int i = 0; i < 260; ++i) input[i] = 0.0f;
    tul::halfFftForward(input + 260, input);
    // Bin k is E + W O and bin 256 - k the conjugate of E - W O. At k = 127 the mirrored writes
    // reach down to float 258, just above the last float still to be read, 257. At k = 128 both
    // pairs land on floats 256 and 257, and the mirrored values, stored last, stay.
    for (int k = 0; k <= 128; ++k) {
        const float er = output[2 * k], ei = output[2 * k + 1];
        const float orr = input[2 * k], oi = input[2 * k + 1];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        const float p1 = wr * orr, p2 = wi * oi, p3 = wi * orr, p4 = wr * oi;
        const float tr = p1 - p2, ti = p3 + p4;
        output[2 * k] = er + tr;
        output[2 * k + 1] = ei + ti;
        output[513 - 2 * k] = ti - ei;
        output[512 - 2 * k] = er - tr;
    }
}

struct InverseRef {
    float specA[514];
    float gain[257];
    float out[512];
};

// Undoes the split: r becomes the half spectrum of the even outputs and s that of the odd ones,
// back to back in specA. Nothing is scaled, so forward then inverse gives 512 times the frame.
void refInverse(const float* x, InverseRef& ref) {
    const float* w = tul::kTables.fft.splitTwiddles;
    float* r = ref.specA;
    float* s = ref.specA + 257;
    float* p = ref.gain;
    for (int i = 0; i < 257; ++i) p[i] = 0.0f;
    r[0] = x[0] + x[512];
    r[1] = 0.0f;
    // Bin 128 is its own mirror, so a + c is twice its real part: x[256] = 3 gives 6. Its zero
    // imaginary part is not stored, as r[257] is already s[0].
    r[256] = x[256] + x[256];
    s[0] = x[0] - x[512];
    s[1] = 0.0f;
    s[256] = (-x[257]) - x[257];
    for (int k = 1; k <= 127; ++k) {
        const float a = x[2 * k], b = x[2 * k + 1], c = x[512 - 2 * k], d = x[513 - 2 * k];
        const float wr = w[2 * k], wi = w[2 * k + 1];
        r[2 * k] = a + c;
        r[2 * k + 1] = b - d;
        const float e = a - c, f = b + d;
        const float p1 = e * wr, p2 = f * wi, p3 = f * wr, p4 = e * wi;
        // This is (e + i f) times the conjugate of W, which takes back the forward twiddle.
        s[2 * k] = p1 + p2;
        s[2 * k + 1] = p3 - p4;
    }
    tul::halfFftInverse(r, p);
    for (int m = 0; m < 256; ++m) ref.out[2 * m] = p[m];
    // The even results are already copied out, so p can be reused; p[256] stays zero because the
    // half inverse fills only 0..255.
    for (int i = 0; i < 257; ++i) p[i] = 0.0f;
    tul::halfFftInverse(s, p);
    for (int m = 0; m < 256; ++m) ref.out[2 * m + 1] = p[m];
}

float randomSample(Random& random) {
    switch (random.next() % 4u) {
        case 0: return random.gaussian() * 3000.0f;
        case 1: return random.uniform(-32768.0f, 32767.0f);
        case 2: return static_cast<float>(static_cast<int>(random.next() % 65536u) - 32768);
        default: return random.gaussian() * static_cast<float>(1u << (random.next() % 24u)) * 1e-3f;
    }
}

// Values the lanes must carry as the scalar operations do: infinities,
// denormals, signed zeros and NaNs (where two NaNs meet, which payload an
// operation keeps depends on the order of its operands, which the compiler
// may swap in any form: a NaN output only has to be a NaN).
float hostileSample(Random& random) {
    static const uint32_t kPatterns[] = {0x7FC00001u, 0xFFC12345u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                         0x807FFFFFu, 0x00400000u, 0x80000000u, 0x7F7FFFFFu, 0x00800000u};
    // About one draw in eight is special, some 64 in a frame of 516, so ordinary values still meet
    // them.
    if (random.next() % 8u != 0) return randomSample(random);
    return testsupport::floatFromBits(kPatterns[random.next() % (sizeof kPatterns / sizeof kPatterns[0])]);
}

// Comparing bits tells +0 from -0, which == would not; a != a holds only for a NaN.
bool sameValue(float a, float b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

using ForwardFunction = void (*)(float*, float*);

// The library's transform and, on x86-64, each of its forms on its own.
std::vector<ForwardFunction> forwardForms() {
    std::vector<ForwardFunction> forms = {tul::realFftForward};
#ifdef TUL_LANES_AVX2
    forms.push_back(tul::realFftForwardSse2);
    // The processor is asked at run time, since AVX2 instructions fault where they are not
    // supported.
    if (tul::avx2Usable()) forms.push_back(tul::realFftForwardAvx2);
#endif
    return forms;
}

TEST(FftSplitCrossCheck, ForwardAgreesBitForBit) {
    for (const ForwardFunction forward : forwardForms()) {
        // Seeding inside the loop gives every form the same frames.
        Random random(15);
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<float> in(520), out(520, kJunk);
            for (int i = 0; i < 516; ++i) in[i] = trial >= 300 ? hostileSample(random) : randomSample(random);
            if (trial == 1) for (int i = 0; i < 516; ++i) in[i] = (i % 2) ? 0.0f : -0.0f;
            in[256] = in[257] = in[258] = in[259] = kJunk;
            for (int i = 516; i < 520; ++i) in[i] = kJunk;
            std::vector<float> refIn = in, refOut(520, kJunk);
            // The reference output starts from other values, so a result that depends on old
            // output contents would differ.
            for (int i = 0; i < 520; ++i) out[i] = (i < 514) ? randomSample(random) : kJunk;  // stale output
            forward(in.data(), out.data());
            refForward(refIn.data(), refOut.data());
            for (int i = 0; i < 520; ++i) {
                ASSERT_TRUE(sameValue(out[i], refOut[i])) << "trial " << trial << " output float " << i;
                ASSERT_TRUE(sameValue(in[i], refIn[i])) << "trial " << trial << " input float " << i;
            }
        }
    }
}

using InverseFunction = void (*)(const float*, float*, float*, float*);

std::vector<InverseFunction> inverseForms() {
    std::vector<InverseFunction> forms = {tul::realFftInverse};
#ifdef TUL_LANES_AVX2
    forms.push_back(tul::realFftInverseSse2);
    if (tul::avx2Usable()) forms.push_back(tul::realFftInverseAvx2);
#endif
    return forms;
}

TEST(FftSplitCrossCheck, InverseAgreesBitForBit) {
    for (const InverseFunction inverse : inverseForms()) {
        Random random(16);
        std::unique_ptr<Instance> block(new Instance());
        std::unique_ptr<InverseRef> ref(new InverseRef());
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<float> x(514);
            for (float& v : x) v = (trial >= 300 ? hostileSample(random) : randomSample(random)) * 64.0f;
            const std::vector<float> copy = x;
            for (float& v : block->specA) v = randomSample(random);
            for (float& v : block->gain) v = randomSample(random);
            // The inverse may use gain floats 0..256 only; this is the first one past them.
            const float gainTail = block->gain[257];
            std::vector<float> out(512, kJunk);
            inverse(x.data(), out.data(), block->specA, block->gain);
            refInverse(copy.data(), *ref);
            for (int i = 0; i < 514; ++i) ASSERT_EQ(bitsOf(x[i]), bitsOf(copy[i])) << "spectrum " << i;
            for (int n = 0; n < 512; ++n) ASSERT_TRUE(sameValue(out[n], ref->out[n])) << "trial " << trial << " y " << n;
            for (int i = 0; i < 514; ++i) ASSERT_TRUE(sameValue(block->specA[i], ref->specA[i])) << "specA " << i;
            for (int i = 0; i < 257; ++i) ASSERT_TRUE(sameValue(block->gain[i], ref->gain[i])) << "gain " << i;
            ASSERT_EQ(bitsOf(block->gain[257]), bitsOf(gainTail));
        }
    }
}

}  // namespace
