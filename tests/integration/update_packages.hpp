// What the update package tests share: signatures made by the minisign tool
// with key pairs it makes, scratch folders, a temporary folder standing in
// for the user's, and a fixture with the settings, client and offer of an
// update to 1.4.0.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "support/base64.hpp"
#include "support/files.hpp"
#include "updater/settings.hpp"
#include "updater/update_client.hpp"

namespace velmora::package_tests {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::base64;
using updater::UpdateClient;
using updater::UpdateOffer;

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

class Scratch {
public:
    Scratch() {
        char tmpl[] = "/tmp/velmora-package-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~Scratch() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A key pair made by the minisign tool, and signatures it makes.
class Signer {
public:
    explicit Signer(const fs::path& dir, const std::string& name) : dir_(dir), name_(name) {
        EXPECT_EQ(run("minisign -G -W -p " + pub().string() + " -s " + sec().string() + " >/dev/null 2>&1"), 0);
    }
    fs::path pub() const { return dir_ / (name_ + ".pub"); }
    fs::path sec() const { return dir_ / (name_ + ".key"); }
    // The `pubkey` setting: base64 of the public-key file.
    std::string pubkey() const { return base64(read_file(pub())); }
    // The signature file's text for `bytes`.
    std::string sign(std::string_view bytes, const std::string& trusted_comment, bool legacy = false) const {
        const auto file = dir_ / "to-sign";
        write_file(file, bytes);
        fs::remove(dir_ / "to-sign.minisig");
        EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec().string() + " -t '" +
                      trusted_comment + "' -m " + file.string() + " >/dev/null 2>&1"),
                  0);
        return read_file(dir_ / "to-sign.minisig");
    }

private:
    fs::path dir_;
    std::string name_;
};

class MemoryFolders final : public Folders {
public:
    explicit MemoryFolders(fs::path temp) : temp_(std::move(temp)) {}
    std::optional<fs::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<fs::path> local_app_data() const override { return std::nullopt; }
    Result<fs::path> temp_dir() const override { return temp_; }
    Result<fs::path> executable_path() const override { return fail("not here"); }

private:
    fs::path temp_;
};

class UpdatePackageTest : public ::testing::Test {
protected:
    UpdatePackageTest() : signer_(keys_.path(), "release"), other_(keys_.path(), "other") {
        fs::create_directories(temp_.path() / "tmp");
    }

    updater::Settings settings(bool require_signed_version = false) const {
        updater::Settings s;
        s.endpoints = {"https://u.test/"};
        s.pubkey = signer_.pubkey();
        s.require_signed_version = require_signed_version;
        return s;
    }
    UpdateClient client(const updater::Settings& s, std::vector<std::string> arguments = {}) const {
        auto c = UpdateClient::create(s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", std::move(arguments),
                                      updater::BuildMark::of("linux", "x86_64", "deb"));
        EXPECT_TRUE(c);
        return *c;
    }
    UpdateOffer offer(const std::string& signature_file, const std::string& version = "1.4.0",
                      const std::string& url = "https://u.test/p") const {
        UpdateOffer o;
        o.version = version;
        o.current_version = "0.1.2";
        o.download_url = url;
        o.signature = base64(signature_file);
        return o;
    }
    fs::path tmp() const { return temp_.path() / "tmp"; }
    bool tmp_is_empty() const { return fs::is_empty(tmp()); }

    Scratch keys_;
    Scratch temp_;
    Signer signer_;
    Signer other_;
};

} // namespace velmora::package_tests
