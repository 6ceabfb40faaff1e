#include "updater/installer_dir.hpp"

#include <array>

namespace velmora::updater {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Six characters of the alphabet, each equally likely (bytes at or above the
// largest multiple of 62 are drawn again).
Result<std::string> random_suffix(Random& random) {
    std::string out;
    while (out.size() < 6) {
        std::array<std::uint8_t, 16> bytes{};
        if (auto ok = random.fill(bytes); !ok) return std::unexpected(ok.error());
        for (auto b : bytes)
            if (b < 248 && out.size() < 6) out += kAlphabet[b % kAlphabet.size()];
    }
    return out;
}

} // namespace

Result<std::filesystem::path> create_installer_dir(const std::filesystem::path& temp_dir, std::string_view product,
                                                   std::string_view version, Random& random, PrivateFiles& files) {
    const std::string stem = std::string(product) + "-" + std::string(version) + "-updater-";
    // Another folder of the same name can only be a collision (or a planted
    // folder); a new name is drawn.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto suffix = random_suffix(random);
        if (!suffix) return std::unexpected(suffix.error());
        const auto dir = temp_dir / (stem + *suffix);
        auto created = files.create_folder(dir);
        if (!created) return fail("cannot create the installer folder " + dir.string() + ": " + created.error().message);
        if (*created) return dir;
    }
    return fail("cannot create an installer folder in " + temp_dir.string() + ": every name drawn exists");
}

std::string installer_file_name(std::string_view product, std::string_view version, std::string_view extension) {
    return std::string(product) + "-" + std::string(version) + "-installer" + std::string(extension);
}

Result<std::filesystem::path> new_installer_dir(const UpdateClient& client, const UpdateOffer& offer,
                                                Folders& folders, Random& random, PrivateFiles& files) {
    auto temp = folders.temp_dir();
    if (!temp) return std::unexpected(temp.error());
    return create_installer_dir(*temp, client.product_name(), offer.version, random, files);
}

Status write_installer_file(PrivateFiles& files, const std::filesystem::path& path,
                            std::span<const std::uint8_t> bytes) {
    if (auto written = files.write_new_file(path, bytes); !written)
        return fail("cannot write " + path.string() + ": " + written.error().message);
    return {};
}

} // namespace velmora::updater
