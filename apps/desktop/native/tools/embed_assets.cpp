// Build-time tool: turns the page's build output into a C++ source that the shell serves from.
//
//   embed_assets <dist folder> <output .cpp>
//
// Every file is stored brotli-compressed. The output also records, for the CSP of index.html,
// the SHA-256 hashes of the scripts index.html loads. Without a built page (no index.html in the
// folder) it embeds a small page that says so.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view placeholder_page = R"(<!doctype html>
<html lang="en">
<head><meta charset="UTF-8"><title>Quorvane</title></head>
<body style="font-family: sans-serif; padding: 2em">
<h1>The page is not built</h1>
<p>This Quorvane was built without its user interface. Run <code>npm run build</code> in
<code>apps/desktop/ui</code>, then build the program again.</p>
</body>
</html>
)";

struct File {
    std::string path;   // "/index.html"
    std::string bytes;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::fprintf(stderr, "embed_assets: brotli failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = std::string("sha256-") + base64;
    g_free(base64);
    return out;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The scripts index.html loads, by their path under the page's root.
std::vector<std::string> script_sources(const std::string& html) {
    std::vector<std::string> out;
    static const std::regex tag(R"(<script\b[^>]*\bsrc\s*=\s*["']([^"']+)["'])", std::regex::icase);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), tag); it != std::sregex_iterator(); ++it) {
        std::string src = (*it)[1];
        if (src.starts_with("./")) src.erase(0, 1);
        if (!src.starts_with("/")) src.insert(0, "/");
        out.push_back(src);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: embed_assets <dist folder> <output .cpp>\n");
        return 2;
    }
    fs::path dist = argv[1];
    fs::path output = argv[2];

    std::vector<File> files;
    std::error_code error;
    if (fs::is_regular_file(dist / "index.html", error)) {
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file()) continue;
            files.push_back({"/" + fs::relative(entry.path(), dist).generic_string(), read_file(entry.path())});
        }
        std::ranges::sort(files, {}, &File::path);
    } else {
        files.push_back({"/index.html", std::string(placeholder_page)});
    }

    std::vector<std::string> hashes;
    auto index = std::ranges::find(files, std::string("/index.html"), &File::path);
    for (const std::string& src : script_sources(index->bytes)) {
        auto script = std::ranges::find(files, src, &File::path);
        if (script != files.end()) hashes.push_back(sha256_source(script->bytes));
    }

    std::ostringstream out;
    out << "// Generated at build time by embed_assets from the page's build output. Do not edit.\n"
        << "#include \"shell/shell.h\"\n\nnamespace quorvane::shell {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string packed = compress(files[i].bytes);
        out << "// " << files[i].path << "\nconst unsigned char file_" << i << "[] = {";
        for (std::size_t b = 0; b < packed.size(); ++b) {
            if (b % 24 == 0) out << "\n   ";
            out << ' ' << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ',';
        }
        out << "\n};\n\n";
    }
    out << "const EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        out << "    {" << cpp_string(files[i].path) << ", file_" << i << ", " << files[i].bytes.size() << ", true},\n";
    out << "};\n\n";
    if (!hashes.empty()) {
        out << "const std::string_view script_hashes[] = {\n";
        for (const std::string& hash : hashes) out << "    " << cpp_string(hash) << ",\n";
        out << "};\n\n";
    }
    out << "}  // namespace\n\nEmbeddedPage embedded_page() {\n    return {files, "
        << (hashes.empty() ? "{}" : "script_hashes") << "};\n}\n\n}  // namespace quorvane::shell\n";

    fs::create_directories(output.parent_path());
    std::ofstream(output, std::ios::binary) << out.str();
    return 0;
}
