// The Python module `tul`: the library on numpy arrays, at any rate.
//
// Input: an array of shape (frames, 2), column 0 microphone A, column 1
// microphone B, as float32 or float64 of +-1 full scale (what soundfile
// reads) or int16. Output: a float32 mono array of +-1 full scale, aligned
// with the input sample for sample and of the same length, bit for bit what
// `tul enhance --subtype float` writes (at a rate other than 16 kHz, with
// `--rate input`). Rates other than 16 kHz are resampled with libsoxr as
// `tul enhance` does.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <soxr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tul/tul.h"

namespace py = pybind11;

namespace {

// An integer, since resampleIn() uses it in whole-number arithmetic.
constexpr int kLibraryRate = 16000;

// Anything but the two exact names raises ValueError in Python, so a misspelt profile does not
// fall back to a default.
bool profileIsEnhanced(const std::string& profile) {
    if (profile == "enhanced") return true;
    if (profile == "default") return false;
    throw py::value_error("profile must be \"default\" or \"enhanced\", not \"" + profile + "\"");
}

// One stream through the library, fed as `tul enhance` feeds it.
class Enhancer {
public:
    // The storage is a vector of doubles for alignment, with one element more because the division
    // rounds down. If the constructor throws, the destructor does not run, so whatever has been
    // created by then must be released here.
    Enhancer(int rate, const std::string& profile, bool marker, bool bypass)
        : rate_(rate), storage_(TUL_ENHANCED_INSTANCE_BYTES / sizeof(double) + 1) {
        if (rate < 8000 || rate > 192000)
            throw py::value_error("rate must be from 8000 to 192000 Hz, not " + std::to_string(rate));
        instance_ = reinterpret_cast<Instance*>(storage_.data());
        tulInitialise(instance_);
        // Declares the size of the storage before the enhanced profile, which needs that room, is
        // selected.
        tulControl(instance_, TUL_CONTROL_BLOCK_BYTES, static_cast<int>(TUL_ENHANCED_INSTANCE_BYTES));
        // An unknown profile throws here, before any resampler exists that would have to be
        // deleted.
        if (profileIsEnhanced(profile)) tulControl(instance_, TUL_CONTROL_PROFILE, 1);
        if (marker) tulControl(instance_, TUL_CONTROL_MARKER, 1);
        if (bypass) tulControl(instance_, TUL_CONTROL_PROCESSING, 0);
        // At 16 kHz both resamplers stay null, and the other methods take a null pointer to mean
        // that no resampling is needed.
        if (rate != kLibraryRate) {
            soxr_error_t failed = nullptr;
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            toLibrary_ = soxr_create(rate, kLibraryRate, 2, &failed, &io, &quality, nullptr);
            // Tried only if the first succeeded, so that `failed` still holds the first error.
            if (failed == nullptr) toHost_ = soxr_create(kLibraryRate, rate, 1, &failed, &io, &quality, nullptr);
            if (failed != nullptr) {
                release();
                throw std::runtime_error(std::string("cannot resample: ") + failed);
            }
        }
    }
    ~Enhancer() { release(); }
    Enhancer(const Enhancer&) = delete;
    Enhancer& operator=(const Enhancer&) = delete;

    int rate() const { return rate_; }

    // Takes any number of frames; returns the output samples now ready.
    py::array_t<float> process(const py::array& chunk) {
        // flush() has pushed padding and ended the resamplers' input, so further frames could not
        // join on to the stream.
        if (flushed_) throw std::runtime_error("process() after flush(): make a new Enhancer for a new stream");
        // Checks and converts first: a chunk of the wrong shape or type throws before the stream
        // has changed.
        const std::vector<float> pairs = libraryScalePairs(chunk);
        const size_t frames = pairs.size() / 2;
        // Counted before take(), which uses this total as its limit.
        inputFrames_ += frames;
        if (toLibrary_ == nullptr) {
            feed(pairs.data(), frames);
        } else {
            resampleIn(pairs.data(), frames);
        }
        return take();
    }

    // Ends the stream: returns the remaining output samples, so that all
    // returned so far are as many as the frames given.
    py::array_t<float> flush() {
        // A repeated flush() gives an empty array instead of pushing the closing blocks again.
        if (flushed_) return py::array_t<float>(0);
        flushed_ = true;
        // Null input tells libsoxr that the stream has ended, so it gives up the frames it still
        // holds. This may complete blocks and must come before the padding below.
        if (toLibrary_ != nullptr) resampleIn(nullptr, 0);
        // The last partial block, zero-padded; then one block carrying a
        // negligible constant flushes it out (the output is one block late).
        if (filled_ > 0) {
            for (size_t i = filled_; i < TUL_BLOCK_FRAMES; ++i) block_[i].a = block_[i].b = 0.0f;
            // The count of real frames is kept so that the padding is not delivered. For 600
            // frames at 16 kHz the blocks hold 256, 256 and 88: pushing the third releases the
            // second 256, and the closing block releases the last 88.
            const size_t got = filled_;
            filled_ = 0;
            processBlock(got);
        }
        for (FramePair& p : block_) p.a = p.b = 1e-3f;
        // Zero frames of its own. If no input ever came, this is the first block and nothing is
        // output.
        processBlock(0);
        if (toHost_ != nullptr) {
            // The library's last samples are in the resampler by now; null input drains it until
            // it has no more to give.
            for (;;) {
                size_t made = 0;
                resampled_.resize(4096);
                soxr_process(toHost_, nullptr, 0, nullptr, resampled_.data(), resampled_.size(), &made);
                if (made == 0) break;
                ready_.insert(ready_.end(), resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(made));
            }
        }
        // As long as the input, padded with zeros if the resampler gave fewer.
        const size_t due = inputFrames_ - emitted_;
        // Only the shortfall is filled here; a surplus is held back by take().
        if (ready_.size() < due) ready_.resize(due, 0.0f);
        return take();
    }

private:
    // The pointers are cleared so that a second call does nothing.
    void release() {
        if (toLibrary_ != nullptr) soxr_delete(toLibrary_);
        if (toHost_ != nullptr) soxr_delete(toHost_);
        toLibrary_ = toHost_ = nullptr;
    }

    // The chunk's frames as interleaved pairs in the library's scale.
    static std::vector<float> libraryScalePairs(const py::array& chunk) {
        if (chunk.ndim() != 2 || chunk.shape(1) != 2) {
            // The shape is written as Python prints a tuple, with the comma after a single
            // dimension: (480,).
            std::string shape = "(";
            for (py::ssize_t d = 0; d < chunk.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(chunk.shape(d));
            shape += chunk.ndim() == 1 ? ",)" : ")";
            throw py::value_error("samples must have the shape (frames, 2): one column per microphone (A, B); got " +
                                  shape);
        }
        const size_t frames = static_cast<size_t>(chunk.shape(0));
        std::vector<float> pairs(2 * frames);
        const py::dtype dtype = chunk.dtype();
        // Compared by identity with numpy's built-in types, so a type such as byte-swapped float32
        // ends in the type error below.
        if (dtype.is(py::dtype::of<float>())) {
            // Elements are read by index through the array's strides, so slices and column-major
            // arrays need no special case.
            auto x = py::array_t<float, py::array::forcecast>::ensure(chunk).unchecked<2>();
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < 2; ++c) pairs[2 * i + c] = x(i, c) * 32768.0f;
        } else if (dtype.is(py::dtype::of<double>())) {
            auto x = py::array_t<double, py::array::forcecast>::ensure(chunk).unchecked<2>();
            // Narrowed to float before scaling; the factor is a power of two, so scaling adds no
            // rounding of its own for ordinary sample values.
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < 2; ++c) pairs[2 * i + c] = static_cast<float>(x(i, c)) * 32768.0f;
        } else if (dtype.is(py::dtype::of<int16_t>())) {
            auto x = py::array_t<int16_t, py::array::forcecast>::ensure(chunk).unchecked<2>();
            // int16 is already in the library's scale and fits a float exactly.
            for (size_t i = 0; i < frames; ++i)
                for (size_t c = 0; c < 2; ++c) pairs[2 * i + c] = static_cast<float>(x(i, c));
        } else {
            throw py::type_error("samples must be float32 or float64 (full scale +-1) or int16, not " +
                                 py::str(static_cast<const py::handle&>(dtype)).cast<std::string>());
        }
        return pairs;
    }

    // Resamples host-rate pairs to 16 kHz and feeds them on. Null pairs with zero frames mean the
    // end of the stream.
    void resampleIn(const float* pairs, size_t frames) {
        size_t taken = 0;
        for (;;) {
            size_t used = 0, made = 0;
            // The expected output plus some slack: 441000 frames at 44.1 kHz give 160000 + 64.
            // Small chunks get at least 4096 frames.
            const size_t room = (frames - taken) * kLibraryRate / static_cast<size_t>(rate_) + 64;
            // Two floats per frame; libsoxr counts in frames, hence the halved size in the call.
            resampled_.resize(2 * (room < 4096 ? 4096 : room));
            const soxr_error_t failed = soxr_process(toLibrary_, pairs == nullptr ? nullptr : pairs + 2 * taken,
                                                     frames - taken, &used, resampled_.data(),
                                                     resampled_.size() / 2, &made);
            if (failed != nullptr) throw std::runtime_error(std::string("resampling failed: ") + failed);
            taken += used;
            feedCopy(made);
            // At the end of the stream the loop goes on until nothing comes out. Otherwise all
            // input must be taken and the buffer left partly empty, since a full one may mean that
            // more is waiting.
            if (pairs == nullptr ? made == 0 : (taken == frames && made < resampled_.size() / 2)) break;
        }
    }
    void feedCopy(size_t made) {
        std::vector<float> copy(resampled_.begin(), resampled_.begin() + static_cast<std::ptrdiff_t>(2 * made));
        feed(copy.data(), made);
    }

    // Gathers frames into blocks; an incomplete block waits in block_ for the next call, so block
    // boundaries do not depend on how the caller cuts the chunks.
    void feed(const float* pairs, size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            block_[filled_].a = pairs[2 * i];
            block_[filled_].b = pairs[2 * i + 1];
            if (++filled_ == TUL_BLOCK_FRAMES) {
                filled_ = 0;
                processBlock(TUL_BLOCK_FRAMES);
            }
        }
    }

    // Pushes block_ (holding `got` input frames) and passes on the previous
    // block's output, `previous_` samples of it.
    void processBlock(size_t got) {
        float* outputs[2] = {nullptr, nullptr};
        int16_t count = 0;
        tulPush(instance_, block_, TUL_BLOCK_FRAMES);
        tulProcess(instance_, outputs, &count);
        // The first call's output belongs to no pushed block. Later ones are cut to the number of
        // real frames in the block they belong to, which drops the padding of a partial block.
        if (!first_) output(outputs[0], previous_);
        first_ = false;
        // Set after the output, which still needs the count of the block before.
        previous_ = got;
    }

    // Appends library output to ready_, resampled to the caller's rate where that differs.
    void output(const float* samples, size_t count) {
        if (toHost_ == nullptr) {
            ready_.insert(ready_.end(), samples, samples + count);
            return;
        }
        size_t taken = 0;
        // The highest rate, 192 kHz, is 12 times the library's, so 13 leaves a margin: 256 samples
        // give at most about 3072, and the buffer holds 3392.
        std::vector<float> out(count * 13 + 64);
        // Ends when the input is used up; what the resampler still holds comes out with later
        // blocks or in flush().
        while (taken < count) {
            size_t used = 0, made = 0;
            const soxr_error_t failed =
                soxr_process(toHost_, samples + taken, count - taken, &used, out.data(), out.size(), &made);
            if (failed != nullptr) throw std::runtime_error(std::string("resampling failed: ") + failed);
            ready_.insert(ready_.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
            taken += used;
        }
    }

    // Hands out what is ready, never beyond the input's length so far.
    py::array_t<float> take() {
        size_t n = ready_.size();
        // A surplus stays in ready_ until more input allows it. This also keeps emitted_ from
        // passing inputFrames_, so the unsigned difference cannot wrap.
        if (n > inputFrames_ - emitted_) n = inputFrames_ - emitted_;
        py::array_t<float> result(static_cast<py::ssize_t>(n));
        float* y = result.mutable_data();
        for (size_t i = 0; i < n; ++i) y[i] = ready_[i] / 32768.0f;
        ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
        emitted_ += n;
        return result;
    }

    int rate_;
    // Owns the memory that instance_ points into, so it must not be resized after construction.
    std::vector<double> storage_;
    Instance* instance_ = nullptr;
    soxr_t toLibrary_ = nullptr;
    soxr_t toHost_ = nullptr;
    FramePair block_[TUL_BLOCK_FRAMES];
    // Frames waiting in block_, fewer than a full block between calls.
    size_t filled_ = 0;
    // Input frames in the block pushed last, whose output comes with the next push.
    size_t previous_ = 0;
    bool first_ = true;
    bool flushed_ = false;
    // This and emitted_ count at the caller's rate, over the whole stream.
    size_t inputFrames_ = 0;
    size_t emitted_ = 0;
    // Scratch space: interleaved pairs in resampleIn(), mono output in flush().
    std::vector<float> resampled_;
    std::vector<float> ready_;  // output at the caller's rate, library scale
};

}  // namespace

PYBIND11_MODULE(tul, m) {
    m.doc() =
        "Two-microphone speech enhancement.\n\n"
        "enhance(samples, rate, profile='enhanced') enhances a whole recording; Enhancer streams.\n"
        "samples: a numpy array of shape (frames, 2) - column 0 microphone A (the reference), column 1\n"
        "microphone B - as float32/float64 of full scale +-1 (as soundfile reads) or int16.\n"
        "The result: float32 mono of full scale +-1, aligned with the input and as long.";
    m.attr("__version__") = TUL_MODULE_VERSION;

    py::class_<Enhancer>(m, "Enhancer",
                         "A stream: process(chunk) takes any number of frames and returns the output samples\n"
                         "ready so far (the library works in blocks of 256 frames at 16 kHz and is one block\n"
                         "late); flush() ends the stream and returns the rest, so that the outputs, joined,\n"
                         "are as long as the input and aligned with it.")
        .def(py::init<int, const std::string&, bool, bool>(), py::arg("rate") = kLibraryRate,
             py::arg("profile") = "enhanced", py::arg("marker") = false, py::arg("bypass") = false,
             "rate: the samples' rate in Hz (8000-192000; others than 16000 are resampled);\n"
             "profile: 'enhanced' or 'default'; marker: add the output marker; bypass: processing off")
        .def("process", &Enhancer::process, py::arg("chunk"))
        .def("flush", &Enhancer::flush)
        .def_property_readonly("rate", &Enhancer::rate);

    // Runs the recording through a stream of its own as a single chunk, so calls share no state.
    // Unlike in Enhancer, the rate has no default and must be given.
    m.def(
        "enhance",
        [](const py::array& samples, int rate, const std::string& profile, bool marker, bool bypass) {
            Enhancer e(rate, profile, marker, bypass);
            py::array_t<float> head = e.process(samples);
            py::array_t<float> tail = e.flush();
            // process() and flush() together return one sample per input frame, so this is as long
            // as the recording.
            py::array_t<float> all(head.size() + tail.size());
            float* y = all.mutable_data();
            for (py::ssize_t i = 0; i < head.size(); ++i) y[i] = head.data()[i];
            for (py::ssize_t i = 0; i < tail.size(); ++i) y[head.size() + i] = tail.data()[i];
            return all;
        },
        py::arg("samples"), py::arg("rate"), py::arg("profile") = "enhanced", py::arg("marker") = false,
        py::arg("bypass") = false,
        "Enhances a recording: samples of shape (frames, 2) at `rate` Hz -> float32 mono, same length.");
}
