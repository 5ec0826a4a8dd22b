/*
 * Validates UTF-8 with an eight-bytes-at-a-time ASCII fast path, repairs it lossily on top of
 * decode_utf8, and appends code points through encode_utf8.
 */
#include "text/utf8.h"

#include <cassert>
#include <cstring>

namespace quorvane::text {

namespace {

// Whether the 8 bytes at `p` are all ASCII.
bool ascii_word(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    // The mask tests the top bit of each of the 8 bytes. memcpy reads them with no alignment
    // requirement.
    return (word & 0x8080808080808080ull) == 0;
}

bool is_encoded_surrogate(std::string_view bytes, std::size_t at) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    return at + 2 < bytes.size() && byte(at) == 0xED && byte(at + 1) >= 0xA0 && byte(at + 1) <= 0xBF &&
           (byte(at + 2) & 0xC0) == 0x80;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (i + 8 <= bytes.size() && ascii_word(bytes.data() + i)) {
            i += 8;
            continue;
        }
        Utf8Sequence sequence = decode_utf8(bytes, i);
        // Returns the start of the first ill-formed sequence, not its end.
        if (!sequence.valid) return i;
        i += sequence.length;
    }
    return i;
}

std::string decode_utf8_lossy(std::string_view bytes, EncodedSurrogate surrogate) {
    std::size_t good = valid_utf8_prefix(bytes);
    std::string out(bytes.substr(0, good));
    if (good == bytes.size()) return out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = good; i < bytes.size();) {
        // With AsOneCharacter, ED A0 80 gives one U+FFFD. decode_utf8 alone would give three: A0
        // breaks the ED sequence, and A0 and 80 are then invalid leads.
        if (surrogate == EncodedSurrogate::AsOneCharacter && is_encoded_surrogate(bytes, i)) {
            out += replacement_utf8;
            i += 3;
            continue;
        }
        Utf8Sequence sequence = decode_utf8(bytes, i);
        if (sequence.valid) out.append(bytes.substr(i, sequence.length));
        else out += replacement_utf8;
        i += sequence.length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // The check runs only in builds without NDEBUG.
    assert(cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF));
    char bytes[4];
    out.append(bytes, encode_utf8(cp, bytes));
}

}  // namespace quorvane::text
