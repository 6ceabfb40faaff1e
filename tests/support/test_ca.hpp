// A certificate authority made by the test run, and a server certificate it
// signed for localhost, media.localhost and 127.0.0.1, so the loopback
// stand-in of the production server can speak HTTPS to the real shell.
//
// The shell's web engine trusts the system's CA bundle; the test does not
// touch the machine's bundle but runs the shell in a private mount namespace
// where the bundle is replaced by the system's plus the test CA.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing_support {

class TestCa {
public:
    TestCa();  // throws when openssl fails
    ~TestCa();

    std::filesystem::path server_cert() const { return dir_ / "server.pem"; }
    std::filesystem::path server_key() const { return dir_ / "server.key"; }
    // The CA's own certificate, for a client told to trust it.
    std::filesystem::path ca_cert() const { return dir_ / "ca.pem"; }

    struct Issued {
        std::filesystem::path cert;
        std::filesystem::path key;
    };
    // A further server certificate signed by this CA: `san` is the
    // subjectAltName value ("DNS:example.test"); a negative `days` gives one
    // that expired before it was issued.
    Issued issue(const std::string& name, const std::string& san, int days) const;

    // The program and arguments that run `program args...` with the test CA
    // trusted (a private mount namespace; needs root or user namespaces).
    std::pair<std::string, std::vector<std::string>> trusting(const std::string& program,
                                                              const std::vector<std::string>& args) const;

private:
    std::filesystem::path dir_;
};

} // namespace velmora::testing_support
