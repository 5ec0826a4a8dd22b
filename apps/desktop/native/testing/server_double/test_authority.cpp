/*
 * Builds a throwaway certificate authority and the server certificates it signs by running the
 * `openssl` program through the shell. `create` writes a self-signed authority certificate and key
 * into the folder. `issue` then signs a fresh key for one host with those two files, so it only
 * works after `create` has succeeded on the same folder. Every output is named after its host
 * inside the folder, so issuing the same host twice overwrites the earlier files. Any failing step
 * throws `std::runtime_error`.
 */
#include "test_authority.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace quorvane::testing {

namespace {

// Standard output and error are thrown away, so a failure is visible only as a nonzero exit status
// (also what the shell returns when `openssl` cannot be found), reported with the command as
// given, without the redirection.
void run(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

// P-256 keys: made in milliseconds, where RSA would take a noticeable part of a second.
constexpr std::string_view new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestAuthority TestAuthority::create(const std::filesystem::path& folder) {
    TestAuthority authority{folder, folder / "ca.pem", folder / "ca.key"};
    // `-nodes` leaves the key unencrypted, so the later signing step needs no passphrase. CA:TRUE
    // and keyCertSign are what let a verifier accept this certificate as the issuer of the server
    // certificates.
    run(fmt::format("openssl req -x509 {} -days 2 -subj '/CN=Quorvane Test Authority' -keyout '{}' -out '{}' "
                    "-addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign'",
                    new_key, authority.ca_key.string(), authority.ca_file.string()));
    return authority;
}

ServerCertificate TestAuthority::issue(std::string_view host) const {
    const std::filesystem::path request = folder / fmt::format("{}.csr", host),
                                extensions = folder / fmt::format("{}.ext", host);
    ServerCertificate certificate{folder / fmt::format("{}.pem", host), folder / fmt::format("{}.key", host)};
    // The host becomes the request's common name and the stem of every file name for this
    // certificate.
    run(fmt::format("openssl req -new {} -subj '/CN={}' -keyout '{}' -out '{}'", new_key, host,
                    certificate.key.string(), request.string()));
    {
        // The stream lives in its own block so it is flushed and closed before `openssl` reads the
        // file in the signing step.
        std::ofstream file(extensions);
        file << fmt::format("subjectAltName=DNS:{}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", host);
        if (!file) throw std::runtime_error("could not write the certificate's extensions");
    }
    // The extension file supplies the subject alt name and marks the certificate as a non-CA
    // server certificate. `-CAcreateserial` makes a serial-number file beside the authority's
    // certificate the first time it signs.
    run(fmt::format("openssl x509 -req -days 2 -in '{}' -CA '{}' -CAkey '{}' -CAcreateserial -extfile '{}' -out '{}'",
                    request.string(), ca_file.string(), ca_key.string(), extensions.string(),
                    certificate.chain.string()));
    return certificate;
}

}  // namespace quorvane::testing
