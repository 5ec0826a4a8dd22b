// A certificate authority made for one test: the `openssl` program writes, into a folder the
// test owns, the authority's certificate and the server certificates it signs. Tests trust the
// authority through the clients' CA settings, never by turning checks off; no key is ever kept
// in the repository.
//
//   auto authority = TestAuthority::create(folder);
//   auto certificate = authority.issue("localhost");
//   ServerDouble::start({.certificate_chain = certificate.chain, .private_key = certificate.key});
//   ClientOptions{.ca_file = authority.ca_file};
#pragma once

#include <filesystem>
#include <string_view>

namespace quorvane::testing {

struct ServerCertificate {
    std::filesystem::path chain;   // the server's certificate (PEM)
    std::filesystem::path key;     // its private key (PEM)
};

struct TestAuthority {
    std::filesystem::path folder;
    std::filesystem::path ca_file;   // the authority's certificate (PEM)
    std::filesystem::path ca_key;

    // A new authority in `folder` (which must exist). Throws when `openssl` fails.
    static TestAuthority create(const std::filesystem::path& folder);
    // A server certificate for the DNS name `host` (its only name), valid for two days.
    ServerCertificate issue(std::string_view host) const;
};

}  // namespace quorvane::testing
