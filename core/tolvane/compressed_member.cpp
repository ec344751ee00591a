/*
 * Compresses archive members ahead of time and hands them to libzip as finished DEFLATE data.
 * deflate_member borrows a compressor from a shared pool and returns the stream with its size and
 * CRC; compressed_member_source moves that result into a heap state, which libzip then reads
 * through the callback compressed_source. From then on the state belongs to the libzip source and
 * goes with its free command.
 */
#include "core/tolvane/compressed_member.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/support/errors.h"

namespace tolvane {

namespace {

// deflateEnd releases zlib's inner memory, so it has to come before the delete.
struct StreamEnd {
    void operator()(z_stream* zs) const {
        deflateEnd(zs);
        delete zs;
    }
};
using Stream = std::unique_ptr<z_stream, StreamEnd>;

// Compressor states between uses. A new state allocates about 400 kB, which a
// fresh heap also has to fault in; a kept one is only reset. A few are kept,
// for writes on several threads at once.
class StreamPool {
public:
    // The lock covers only the look into the idle list; a new state is set up outside it, so other
    // threads need not wait for the allocation. Null means that zlib could not set one up.
    Stream take() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!idle_.empty()) {
                Stream zs = std::move(idle_.back());
                idle_.pop_back();
                return zs;
            }
        }
        auto* zs = new z_stream{};
        // Raw DEFLATE (no zlib header), as a zip member holds it.
        if (deflateInit2(zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
            // Deleted directly, since a failed set-up leaves nothing for deflateEnd to release.
            delete zs;
            return nullptr;
        }
        return Stream(zs);
    }
    void give_back(Stream zs) {
        // A state that cannot be reset, or that exceeds kKept, is not stored; its owner frees it
        // on return.
        if (deflateReset(zs.get()) != Z_OK) return;
        std::lock_guard<std::mutex> guard(lock_);
        if (idle_.size() < kKept) idle_.push_back(std::move(zs));
    }

private:
    static constexpr std::size_t kKept = 2;
    std::mutex lock_;
    std::vector<Stream> idle_;
};

StreamPool& pool() {
    static StreamPool instance;
    return instance;
}

}  // namespace

CompressedMember deflate_member(const QByteArray& bytes) {
    Stream zs = pool().take();
    if (!zs) throw support::OSError(QStringLiteral("cannot set up the compressor"));
    CompressedMember out;
    out.size = static_cast<zip_uint64_t>(bytes.size());
    const auto* in = reinterpret_cast<const Bytef*>(bytes.constData());
    for (qsizetype done = 0; done < bytes.size();) {
        // zlib counts in 32-bit uInt, so longer data is taken in pieces, each continuing the CRC
        // of the one before. Empty input keeps 0, which is its CRC-32.
        const auto piece = static_cast<uInt>(std::min<qsizetype>(bytes.size() - done, UINT_MAX));
        out.crc = static_cast<zip_uint32_t>(crc32(out.crc, in + done, piece));
        done += piece;
    }
    // Room for all of it at once (deflateBound); a member beyond 4 GiB goes in pieces.
    out.data.resize(static_cast<qsizetype>(deflateBound(zs.get(), static_cast<uLong>(bytes.size()))));
    zs->next_in = const_cast<Bytef*>(in);
    zs->next_out = reinterpret_cast<Bytef*>(out.data.data());
    qsizetype in_left = bytes.size();
    qsizetype out_left = out.data.size();
    int ret = Z_OK;
    while (ret == Z_OK) {
        if (zs->avail_in == 0) {
            zs->avail_in = static_cast<uInt>(std::min<qsizetype>(in_left, UINT_MAX));
            in_left -= zs->avail_in;
        }
        if (zs->avail_out == 0) {
            if (out_left == 0) {
                const qsizetype written = out.data.size();
                out.data.resize(written + 65536);
                // The resize may move the buffer, so the pointer is taken anew from its start.
                zs->next_out = reinterpret_cast<Bytef*>(out.data.data() + written);
                out_left = 65536;
            }
            zs->avail_out = static_cast<uInt>(std::min<qsizetype>(out_left, UINT_MAX));
            out_left -= zs->avail_out;
        }
        // Z_FINISH is given once the last input has been handed over. Z_OK then means that more
        // output is pending, and the loop goes on until Z_STREAM_END.
        ret = deflate(zs.get(), in_left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    if (ret != Z_STREAM_END) throw support::OSError(QStringLiteral("compression failed (zlib error %1)").arg(ret));
    out.data.truncate(reinterpret_cast<char*>(zs->next_out) - out.data.data());
    // Reached on success only; when an exception is thrown, the state is destroyed instead of
    // going back to the pool.
    pool().give_back(std::move(zs));
    return out;
}

namespace {

struct SourceState {
    CompressedMember member;
    zip_uint64_t offset = 0;
    zip_error_t error;
};

zip_int64_t compressed_source(void* user, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<SourceState*>(user);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Each opening starts from the first byte again.
        s->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const auto left = static_cast<zip_uint64_t>(s->member.data.size()) - s->offset;
        // With 10000 bytes and a buffer of 8192, the reads return 8192, then 1808, then 0 for the
        // end.
        const zip_uint64_t n = std::min(left, len);
        std::memcpy(data, s->member.data.constData() + s->offset, static_cast<std::size_t>(n));
        s->offset += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        // Each flag vouches for one field set below, so the two lists must change together.
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = s->member.size;
        st->comp_size = static_cast<zip_uint64_t>(s->member.data.size());
        st->crc = s->member.crc;
        // Declares the data as already compressed; `size` is therefore the length before
        // compression and `comp_size` that of the stream.
        st->comp_method = ZIP_CM_DEFLATE;
        st->encryption_method = ZIP_EM_NONE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* attributes = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, len, &s->error);
        if (!attributes) return -1;
        attributes->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        attributes->version_needed = 20;
        // Bits 1 and 2 give the DEFLATE option; 1 alone is "maximum compression".
        attributes->general_purpose_bit_flags = 1 << 1;
        // The mask 6 covers bits 1 and 2, the value 2 sets bit 1: bit 2 is thus stated to be
        // clear, and other bits are left alone.
        attributes->general_purpose_bit_mask = 3 << 1;
        return sizeof(*attributes);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        // The state is gone after this command, so nothing may use it later.
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list ends with -1; a command added to the switch must be named here too.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

}  // namespace

zip_source_t* compressed_member_source(zip_t* za, CompressedMember member) {
    // The nothrow form gives null when memory runs out, so that failure is reported through `za`
    // like the others.
    auto* state = new (std::nothrow) SourceState{std::move(member), 0, {}};
    if (!state) {
        zip_error_set(zip_get_error(za), ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(za, &compressed_source, state);
    if (!src) {
        // Without a source no free command will come, so the state is released here.
        zip_error_fini(&state->error);
        delete state;
    }
    return src;
}

}  // namespace tolvane
