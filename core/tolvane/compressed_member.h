#pragma once
// Members compressed before they go into a new archive. libzip would set up a
// compressor of its own for each member (about 400 kB, allocated and cleared
// anew each time); here the compressor state is kept and reused, and libzip
// gets the compressed bytes to store as they are.

#include <QByteArray>
#include <zip.h>

namespace tolvane {

// A member's bytes as raw DEFLATE data, with what the archive records of it.
struct CompressedMember {
    QByteArray data;          // the DEFLATE stream
    zip_uint64_t size = 0;    // the uncompressed size
    zip_uint32_t crc = 0;     // CRC-32 of the uncompressed bytes
};

// Compresses `bytes` the way libzip compresses a member itself: raw DEFLATE at
// the best level, window 2^15, memory level 9. Throws support::OSError when the
// compressor fails (out of memory).
CompressedMember deflate_member(const QByteArray& bytes);

// A source that gives libzip `member` as already compressed DEFLATE data, so
// that the archive stores it unchanged; flagged like libzip's own compression
// at the best level (version 2.0 needed, "maximum compression" option bits).
// Null on failure, with the error in `za`.
zip_source_t* compressed_member_source(zip_t* za, CompressedMember member);

}  // namespace tolvane
