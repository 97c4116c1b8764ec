#include "sound_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tools {

namespace {

constexpr size_t kHeadBytes = 1 << 20;    // kept for good: headers, metadata, first frames
constexpr size_t kBehindBytes = 1 << 20;  // kept behind the position
constexpr size_t kReadBytes = 1 << 16;    // at most this much per read from the stream
constexpr size_t kSkipBytes = 1 << 16;    // forward seeks read through up to this far

}  // namespace

// Bytes [0, head.size()) are kept for good; bytes [base, base +
// tail.size()) are the most recent ones; `end` bytes have been read from
// the stream in all.
struct SoundSource::Stream {
    int fd = -1;
    std::vector<unsigned char> head;
    std::vector<unsigned char> tail;
    int64_t base = 0;
    int64_t end = 0;
    int64_t at = 0;
    bool ended = false;
    bool failed = false;

    // Reads from the stream until `upTo` bytes are in or it ends; returns
    // as soon as they are (no waiting for more than asked). The reader goes
    // on from `from`: what lies further behind it than kBehindBytes goes.
    void pull(int64_t upTo, int64_t from) {
        unsigned char buffer[kReadBytes];
        while (end < upTo && !ended) {
            const int64_t wanted = upTo - end;
            const size_t ask = wanted < static_cast<int64_t>(kReadBytes) ? static_cast<size_t>(wanted) : kReadBytes;
            const ssize_t got = ::read(fd, buffer, ask);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ended = true;
                failed = got < 0;
                break;
            }
            size_t i = 0;
            for (; i < static_cast<size_t>(got) && head.size() < kHeadBytes; ++i) head.push_back(buffer[i]);
            if (head.size() == kHeadBytes && tail.empty()) base = end + static_cast<int64_t>(i);
            tail.insert(tail.end(), buffer + i, buffer + got);
            end += got;
            // Drop what lies too far behind the position.
            const int64_t keepFrom = from - static_cast<int64_t>(kBehindBytes);
            if (keepFrom > base + static_cast<int64_t>(kBehindBytes)) {
                int64_t drop = keepFrom - base;
                if (drop > static_cast<int64_t>(tail.size())) drop = static_cast<int64_t>(tail.size());
                tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(drop));
                base += drop;
            }
        }
    }

    // Whether byte `p` is still held.
    bool held(int64_t p) const { return p < static_cast<int64_t>(head.size()) || (p >= base && p < end); }
};

namespace {

using Stream = SoundSource::Stream;

// A length larger than any stream: the decoders read to the stream's end.
constexpr sf_count_t kUnknownLength = static_cast<sf_count_t>(1) << 62;

sf_count_t streamLength(void*) { return kUnknownLength; }

sf_count_t streamSeek(sf_count_t offset, int whence, void* user) {
    Stream* s = static_cast<Stream*>(user);
    int64_t to = 0;
    if (whence == SEEK_SET) {
        to = offset;
    } else if (whence == SEEK_CUR) {
        to = s->at + offset;
    } else {
        // The end of a stream is known only once it has been read.
        if (!s->ended) return -1;
        to = s->end + offset;
    }
    if (to < 0) return -1;
    // A jump far past what has arrived is a decoder looking for what
    // follows the samples (trailing chunks, the last page): on a stream that
    // would wait for its end, so it is refused, as a pipe refuses it. Short
    // skips are read through.
    if (to > s->end + static_cast<int64_t>(kSkipBytes) && !s->ended) return -1;
    if (to > s->end) s->pull(to, to);
    if (to > s->end) to = s->end;
    if (to < s->end && !s->held(to)) return -1;  // too far back
    s->at = to;
    return to;
}

sf_count_t streamRead(void* out, sf_count_t count, void* user) {
    Stream* s = static_cast<Stream*>(user);
    unsigned char* to = static_cast<unsigned char*>(out);
    s->pull(s->at + count, s->at);
    sf_count_t done = 0;
    while (done < count && s->at < s->end) {
        const int64_t p = s->at;
        size_t n = 0;
        if (p < static_cast<int64_t>(s->head.size())) {
            n = s->head.size() - static_cast<size_t>(p);
            if (n > static_cast<size_t>(count - done)) n = static_cast<size_t>(count - done);
            std::memcpy(to + done, s->head.data() + p, n);
        } else if (p >= s->base) {
            n = static_cast<size_t>(s->end - p);
            if (n > static_cast<size_t>(count - done)) n = static_cast<size_t>(count - done);
            std::memcpy(to + done, s->tail.data() + (p - s->base), n);
        } else {
            break;  // dropped
        }
        done += static_cast<sf_count_t>(n);
        s->at += static_cast<int64_t>(n);
    }
    return done;
}

sf_count_t streamWrite(const void*, sf_count_t, void*) { return 0; }

sf_count_t streamTell(void* user) { return static_cast<Stream*>(user)->at; }

}  // namespace

SoundSource::~SoundSource() { close(); }

std::string SoundSource::leadingBytes(size_t n) {
    if (stream_ != nullptr) {
        if (n > kHeadBytes) n = kHeadBytes;
        stream_->pull(static_cast<int64_t>(n), stream_->at);
        const size_t have = stream_->head.size() < n ? stream_->head.size() : n;
        return std::string(reinterpret_cast<const char*>(stream_->head.data()), have);
    }
    std::string bytes(n, '\0');
    const ssize_t got = fd_ >= 0 ? pread(fd_, &bytes[0], n, 0) : -1;
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void SoundSource::close() {
    if (file_ != nullptr) sf_close(file_);
    file_ = nullptr;
    if (ownFd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ownFd_ = false;
    delete stream_;
    stream_ = nullptr;
}

bool SoundSource::open(const std::string& path, SF_INFO* info, std::string* error) {
    close();
    name_ = path == "-" ? std::string("standard input") : path;
    if (path == "-") {
        fd_ = 0;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ownFd_ = fd_ >= 0;
    }
    if (fd_ < 0) {
        *error = "cannot read " + name_ + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) >= 0;
    if (seekable_) {
        file_ = sf_open_fd(fd_, SFM_READ, info, SF_FALSE);
    } else {
        stream_ = new Stream;
        stream_->fd = fd_;
        SF_VIRTUAL_IO io{streamLength, streamSeek, streamRead, streamWrite, streamTell};
        file_ = sf_open_virtual(&io, SFM_READ, info, stream_);
    }
    if (file_ == nullptr) {
        *error = "cannot read " + name_ + ": " + (stream_ != nullptr && stream_->failed ? std::strerror(errno)
                                                                                           : sf_strerror(nullptr));
        close();
        return false;
    }
    return true;
}

}  // namespace tools
