/*
 * Serves the embedded page's files. find_file looks up a request path, file_contents returns a
 * file's bytes (Brotli-decoding compressed ones), and policy_for extends the configured policy for
 * the page itself.
 */
#include "shell/detail/assets.h"

#include <brotli/decode.h>

namespace quorvane::shell::detail {

const EmbeddedFile* find_file(const EmbeddedPage& page, std::string_view path) {
    if (path.empty() || path == "/") path = "/index.html";
    for (const EmbeddedFile& file : page.files)
        if (file.path == path) return &file;
    return nullptr;
}

AssetError AssetError::damaged(std::string_view path) {
    return {AssetErrorKind::Damaged, "the embedded file " + std::string(path) + " is damaged"};
}

std::expected<std::string, AssetError> file_contents(const EmbeddedFile& file) {
    if (!file.compressed) return std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    // The buffer holds exactly the recorded size; size goes in as capacity and comes back as the
    // count decoded.
    std::string out(file.size, '\0');
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(file.bytes.size(), file.bytes.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // A failed decode, or a length other than the recorded one, counts as damaged.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size)
        return std::unexpected(AssetError::damaged(file.path));
    return out;
}

std::string policy_for(std::string_view path, std::string_view policy,
                       std::span<const std::string_view> script_hashes) {
    std::string out(policy);
    // With hashes h1 and h2, the page gets the policy plus "; script-src 'self' 'h1' 'h2'"; other
    // paths, or no hashes, get it unchanged.
    bool page = path.empty() || path == "/" || path == "/index.html";
    if (!page || script_hashes.empty()) return out;
    // The policy has no script-src of its own, so script sources fall back to default-src
    // ('self'); the hashes join that source in a script-src of their own.
    out += "; script-src 'self'";
    for (std::string_view hash : script_hashes) {
        out += " '";
        out += hash;
        out += '\'';
    }
    return out;
}

}  // namespace quorvane::shell::detail
