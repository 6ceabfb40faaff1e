/*
 * Drives the openssl command line to make a CA, a server certificate and a joined trust bundle in
 * a temporary folder, which the destructor removes. The order matters: the CA's key and
 * certificate must exist before anything is issued or joined. Programs see the bundle only when
 * run through the command that trusting() builds.
 */
#include "support/test_ca.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace velmora::testing_support {
namespace {

constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

} // namespace

TestCa::TestCa() {
    char tmpl[] = "/tmp/velmora-ca-XXXXXX";
    dir_ = mkdtemp(tmpl);
    const std::string d = dir_.string();
    run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Velmora Test CA' "
        "-keyout " + d + "/ca.key -out " + d + "/ca.pem 2>/dev/null");
    // media.localhost: another host of the e2e configuration's production
    // domain ("localhost"), which GLib resolves to loopback as every
    // *.localhost name.
    issue("server", "DNS:localhost,DNS:media.localhost,IP:127.0.0.1", 2);
    // The system's certificates stay in the bundle, so the program still accepts the servers it
    // accepted before.
    run("cat " + std::string(kSystemBundle) + " " + d + "/ca.pem > " + d + "/bundle.pem");
}

TestCa::Issued TestCa::issue(const std::string& name, const std::string& san, int days) const {
    const std::string d = dir_.string();
    const std::string base = d + "/" + name;
    run("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + name + "' -keyout " + base + ".key -out " + base +
        ".csr 2>/dev/null");
    // The temporary stream closes at the end of this statement, so the file is complete when
    // openssl reads it below.
    std::ofstream(base + ".cnf") << "subjectAltName=" << san << "\n"
                                 << "basicConstraints=CA:FALSE\n"
                                    "extendedKeyUsage=serverAuth\n";
    run("openssl x509 -req -in " + base + ".csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days " +
        std::to_string(days) + " -extfile " + base + ".cnf -out " + base + ".pem 2>/dev/null");
    return {base + ".pem", base + ".key"};
}

TestCa::~TestCa() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::pair<std::string, std::vector<std::string>> TestCa::trusting(const std::string& program,
                                                                  const std::vector<std::string>& args) const {
    // sh -c takes the next argument as $0, here the bundle, and the rest as $@, the program with
    // its arguments, so these need no quoting. If the mount fails, && keeps the program from
    // starting without the test CA.
    std::vector<std::string> out{"-m", "--", "/bin/sh", "-c",
                                 std::string("mount --bind \"$0\" ") + kSystemBundle + " && exec \"$@\"",
                                 (dir_ / "bundle.pem").string(), program};
    out.insert(out.end(), args.begin(), args.end());
    return {"/usr/bin/unshare", out};
}

} // namespace velmora::testing_support
