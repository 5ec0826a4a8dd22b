/*
 * Parses UUID text, formats it and makes new version 7 ids. parse_uuid chooses a form by length:
 * 32 bare digits, 36 hyphenated, 38 braced, or 45 with "urn:uuid:". It hands the text to
 * parse_digits, which packs two hex digits into each byte; when no form fits, the fallbacks pick
 * the most specific error. new_uuid draws from one mutex-guarded generator that keeps the last
 * millisecond and a counter, so ids made within the same millisecond still increase. read_uuid and
 * read_id put this behind the JSON reader.
 */
#include "model/uuid.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <random>
#include <vector>

#include "support/try.h"

namespace quorvane::model {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Explains why `text` is not in the hyphenated layout.
UuidError group_problem(std::string_view text) {
    // The expected size of each of the five groups, in order.
    static constexpr std::size_t lengths[] = {8, 4, 4, 4, 12};
    std::vector<std::string_view> groups;
    std::size_t start = 0;
    for (;;) {
        std::size_t dash = text.find('-', start);
        // The text is split at every dash, and a trailing dash yields an empty last group: "a-"
        // gives "a" and "".
        groups.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos) break;
        start = dash + 1;
    }
    if (groups.size() != 5) return UuidError::invalid_group_count(groups.size());
    for (std::size_t g = 0; g < 5; ++g)
        if (groups[g].size() != lengths[g]) return UuidError::invalid_group_length(g, lengths[g], groups[g].size());
    return UuidError::malformed();
}

std::expected<Uuid, UuidError> parse_digits(std::string_view text, std::size_t offset_in_input,
                                            std::string_view input) {
    Uuid id;
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        int v = hex_value(text[i]);
        // The offset maps the position back to the whole input, so a braced or URN text reports
        // the character where it stands in the full text.
        if (v < 0) return std::unexpected(UuidError::invalid_character(input, offset_in_input + i));
        // Digit n goes into byte n/2, high nibble first. For "ab…", 'a' fills the top four bits of
        // byte 0 and 'b' the low four. This relies on `bytes` starting at zero.
        id.bytes[nibble / 2] |= static_cast<std::uint8_t>(nibble % 2 == 0 ? v << 4 : v);
        ++nibble;
    }
    // Callers pass either 32 characters with no dash or 36 characters with exactly four dashes, so
    // exactly 32 digits are visited.
    assert(nibble == 32 && "every form holds 32 digits");
    return id;
}

std::expected<Uuid, UuidError> parse_hyphenated(std::string_view text, std::size_t offset,
                                                std::string_view input) {
    // A dash in a group's place would be skipped as a separator and leave a digit out.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-' ||
        std::ranges::count(text, '-') != 4) {
        // A badly shaped text that contains a dash gets a group diagnosis. One with no dash gets a
        // length error naming the whole input's size, e.g. 38 for a braced text with no dashes
        // inside.
        if (text.find('-') != std::string_view::npos) return std::unexpected(group_problem(text));
        return std::unexpected(UuidError::invalid_length(input.size()));
    }
    return parse_digits(text, offset, input);
}

}  // namespace

UuidError UuidError::invalid_length(std::size_t found) {
    return {UuidErrorKind::InvalidLength, fmt::format("invalid length: found {}", found)};
}

UuidError UuidError::invalid_length(std::size_t expected, std::size_t found) {
    return {UuidErrorKind::InvalidLength, fmt::format("invalid length: expected {}, found {}", expected, found)};
}

UuidError UuidError::invalid_character(std::string_view text, std::size_t index) {
    assert(index < text.size());
    std::size_t position = 1;
    // Characters are counted, not bytes: each byte that is not a UTF-8 continuation byte starts
    // one. For "é" (two bytes) followed by 'g' at byte 2, the position of 'g' is 2.
    for (std::size_t k = 0; k < index; ++k)
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++position;
    std::size_t end = index + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    return {UuidErrorKind::InvalidCharacter,
            fmt::format("invalid character: found `{}` at {}", text.substr(index, end - index), position)};
}

UuidError UuidError::invalid_group_count(std::size_t found) {
    return {UuidErrorKind::InvalidGroupCount, fmt::format("invalid group count: expected 5, found {}", found)};
}

UuidError UuidError::invalid_group_length(std::size_t group, std::size_t expected, std::size_t found) {
    return {UuidErrorKind::InvalidGroupLength,
            fmt::format("invalid group length in group {}: expected {}, found {}", group, expected, found)};
}

UuidError UuidError::malformed() { return {UuidErrorKind::Malformed, "failed to parse a UUID"}; }

std::string Uuid::to_string() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, which gives groups of 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::expected<Uuid, UuidError> parse_uuid(std::string_view text) {
    switch (text.size()) {
        case 32:
            // A 32-character text that contains a dash is not the bare form and falls through to
            // the group check.
            if (text.find('-') == std::string_view::npos) return parse_digits(text, 0, text);
            break;
        case 36: return parse_hyphenated(text, 0, text);
        case 38:
            if (text.front() == '{' && text.back() == '}') return parse_hyphenated(text.substr(1, 36), 1, text);
            break;
        case 45:
            if (text.starts_with("urn:uuid:")) return parse_hyphenated(text.substr(9), 9, text);
            break;
    }
    // No form matched. A text with a dash gets a group diagnosis, e.g. "12-34" reports a group
    // count of 2.
    if (text.find('-') != std::string_view::npos) return std::unexpected(group_problem(text));
    if (text.size() == 32) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (hex_value(text[i]) < 0) return std::unexpected(UuidError::invalid_character(text, i));
        }
    }
    return std::unexpected(UuidError::invalid_length(text.size()));
}

namespace {

// The process-wide generator: the last timestamp and counter, and the random source.
struct Generator {
    std::mutex lock;
    // The millisecond of the newest id handed out. After a counter overflow it may run ahead of
    // the clock.
    std::uint64_t last_ms = 0;
    // Starts at a random value below 2^41 in each new millisecond and counts up within it.
    std::uint64_t counter = 0;
    std::mt19937_64 random{std::random_device{}()};
};

Generator& generator() {
    static Generator instance;
    return instance;
}

// The counter fills 42 bits of the id. Because it starts below 2^41, at least 2^41 increments fit
// before the limit is reached.
constexpr std::uint64_t counter_limit = std::uint64_t{1} << 42;

}  // namespace

Uuid new_uuid() {
    using namespace std::chrono;
    auto now = system_clock::now().time_since_epoch();
    std::int64_t now_ms = duration_cast<milliseconds>(now).count();
    // A clock reading before the epoch is clamped to 0 so that the unsigned casts below stay
    // meaningful.
    if (now_ms < 0) now_ms = 0;

    Generator& g = generator();
    std::uint64_t ms;
    std::uint64_t counter;
    std::uint32_t tail;
    {
        std::lock_guard guard(g.lock);
        auto draw_counter = [&] { return g.random() & ((std::uint64_t{1} << 41) - 1); };
        // A newer millisecond restarts the counter. An equal or earlier one keeps last_ms and
        // counts on, so ids still increase when the clock stalls or steps back.
        if (static_cast<std::uint64_t>(now_ms) > g.last_ms) {
            g.last_ms = static_cast<std::uint64_t>(now_ms);
            g.counter = draw_counter();
        } else if (g.counter + 1 >= counter_limit) {
            // The clock stood still (or went back) for 2^41 ids: move the timestamp on.
            g.last_ms += 1;
            g.counter = draw_counter();
        } else {
            g.counter += 1;
        }
        ms = g.last_ms;
        counter = g.counter;
        // The tail is random and plays no part in ordering; the order rests on ms and the counter.
        tail = static_cast<std::uint32_t>(g.random());
    }

    Uuid id;
    auto& b = id.bytes;
    // Bytes 0 to 5 hold the 48-bit millisecond timestamp, most significant byte first.
    for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    // Byte 6 carries version 7 in its high nibble and counter bits 41 to 38. Byte 7 holds bits 37
    // to 30, byte 8 the variant bits 10 plus bits 29 to 24, and bytes 9 to 11 the low 24 bits.
    b[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 38) & 0x0F));
    b[7] = static_cast<std::uint8_t>(counter >> 30);
    b[8] = static_cast<std::uint8_t>(0x80 | ((counter >> 24) & 0x3F));
    b[9] = static_cast<std::uint8_t>(counter >> 16);
    b[10] = static_cast<std::uint8_t>(counter >> 8);
    b[11] = static_cast<std::uint8_t>(counter);
    // Bytes 12 to 15 hold the 32 random tail bits, most significant byte first.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(tail >> (24 - 8 * i));
    return id;
}

std::string new_id() { return new_uuid().to_string(); }

json::Result<Uuid> read_uuid(json::Cursor& c, UuidForms forms) {
    std::string text = TRY(json::read_string(c, "a formatted UUID string"));
    auto failed = [](const UuidError& error) { return json::fail("UUID parsing failed: " + error.message); };
    // 36 characters is the hyphenated form's length and no other form's.
    if (forms == UuidForms::Hyphenated && text.size() != 36) return failed(UuidError::invalid_length(36, text.size()));
    auto id = parse_uuid(text);
    if (!id) return failed(id.error());
    return *id;
}

// Stored ids are canonical, so a braced or upper-case id is read back as lower-case hyphenated
// text.
json::Result<std::string> read_id(json::Cursor& c) { return TRY(read_uuid(c)).to_string(); }

}  // namespace quorvane::model
