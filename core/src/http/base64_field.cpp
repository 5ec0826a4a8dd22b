/*
 * Turns bytes into standard padded base64 and back, accepting only the one canonical spelling of
 * each byte string. `decode` checks symbols, the placement and count of "=", the group length and
 * the unused bits of the last symbol, then decodes. Each failure is a `Base64Error` built by its
 * factories. `serialize` and `deserialize` apply the same pair to JSON string fields.
 */
#include "http/base64_field.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "support/try.h"

namespace quorvane::http::base64_field {

namespace {

// A symbol's position here is its 6-bit value, so `decode_table` can be built from this order.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or to -1 for any byte outside the alphabet, "=" included.
constexpr std::array<std::int8_t, 256> decode_table = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

}  // namespace

Base64Error Base64Error::invalid_symbol(unsigned char symbol, std::size_t offset) {
    return {Base64ErrorKind::InvalidSymbol, fmt::format("invalid base64 symbol {:#04x} at offset {}", symbol, offset)};
}
Base64Error Base64Error::invalid_padding() { return {Base64ErrorKind::InvalidPadding, "invalid base64 padding"}; }
Base64Error Base64Error::invalid_length() { return {Base64ErrorKind::InvalidLength, "invalid base64 length"}; }
Base64Error Base64Error::invalid_last_symbol(unsigned char symbol, std::size_t offset) {
    return {Base64ErrorKind::InvalidLastSymbol,
            fmt::format("invalid last base64 symbol {:#04x} at offset {}", symbol, offset)};
}

// Each full group of three bytes gives four symbols. A trailing one or two bytes are zero-filled
// and padded. For example, "M" is 0x4D0000, which splits into 19 and 16 and gives "TQ==".
std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::expected<std::string, Base64Error> decode(std::string_view text) {
    // The data ends at the first "=". Everything after it must also be "=".
    std::size_t data_len = text.find('=');
    if (data_len == std::string_view::npos) data_len = text.size();
    for (std::size_t i = 0; i < data_len; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (decode_table[byte] < 0) return std::unexpected(Base64Error::invalid_symbol(byte, i));
    }
    for (std::size_t i = data_len; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '=') continue;
        // Alphabet characters after "=" are misplaced padding, anything else is no base64 at all.
        if (decode_table[byte] >= 0) return std::unexpected(Base64Error::invalid_padding());
        return std::unexpected(Base64Error::invalid_symbol(byte, i));
    }
    // A single leftover symbol carries only 6 bits, too few for a byte.
    if (data_len % 4 == 1) return std::unexpected(Base64Error::invalid_length());
    std::size_t pads = text.size() - data_len;
    // The padding must fill the last group to four symbols. With 6 data symbols, 2 "=" are needed,
    // and with 8, none. So "TQ" without padding is rejected.
    if (pads != (4 - data_len % 4) % 4) return std::unexpected(Base64Error::invalid_padding());

    std::string out;
    out.reserve(data_len / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    // Each symbol adds 6 bits, and a byte is emitted whenever 8 are pending. Fewer than 8 bits
    // remain after each step, so only the low 14 bits of `acc` matter, and its wrapping shift
    // loses nothing.
    for (std::size_t i = 0; i < data_len; ++i) {
        acc = acc << 6 | static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(text[i])]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // Leftover bits of the last symbol must be zero, or two texts would decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        return std::unexpected(Base64Error::invalid_last_symbol(static_cast<unsigned char>(text[data_len - 1]), data_len - 1));
    }
    return out;
}

void serialize(json::Writer& out, std::string_view bytes) { out.string(encode(bytes)); }

json::Result<std::string> deserialize(json::Cursor& c) {
    std::string text = TRY(json::read_string(c));
    auto bytes = decode(text);
    // Only the message reaches the reader; the error kind is dropped here.
    if (!bytes) return json::fail(std::move(bytes.error().message));
    return std::move(*bytes);
}

}  // namespace quorvane::http::base64_field
