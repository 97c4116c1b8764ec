// A sound file opened once for reading, from a path or a descriptor.
// Regular files are read directly. Pipes, FIFOs, devices and sockets are
// read through a buffer that keeps what a decoder seeks back to: the
// stream's first bytes (headers, metadata) for good and the last bytes read
// behind the position, so that FLAC, Ogg, MP3 and the other formats read
// from a pipe as from a file, while memory stays bounded for any length and
// the samples come as soon as they arrive (a live stream).
#ifndef TUL_TOOLS_COMMON_SOUND_SOURCE_H
#define TUL_TOOLS_COMMON_SOUND_SOURCE_H

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tools {

class SoundSource {
public:
    SoundSource() = default;
    SoundSource(const SoundSource&) = delete;
    SoundSource& operator=(const SoundSource&) = delete;
    ~SoundSource();

    // Opens path ("-": standard input) once. *info is filled in; for raw
    // samples (info->format SF_FORMAT_RAW | subtype) the caller sets the
    // format, rate and channels first. Returns false with "cannot read
    // NAME: why" in *error.
    bool open(const std::string& path, SF_INFO* info, std::string* error);
    SNDFILE* file() const { return file_; }
    // A regular file: the header's sizes can be checked against it.
    bool seekable() const { return seekable_; }
    // "standard input" or the path.
    const std::string& name() const { return name_; }
    void close();
    // Up to n (at most 1 MB) of the stream's first bytes, what a decoder's
    // tags hold; from a stream they are read now if they have not been.
    std::string leadingBytes(size_t n);

    struct Stream;  // the buffer over a stream

private:
    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    bool ownFd_ = false;
    bool seekable_ = false;
    Stream* stream_ = nullptr;  // owned
    std::string name_;
};

}  // namespace tools

#endif
