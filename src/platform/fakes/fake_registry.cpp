/*
 * Plays the registry in memory, as a map from hive and folded path to the values of that key,
 * which are themselves kept under folded names. open and create fold the path and hand out a
 * FakeRegistryKey, which holds no values but looks its key up in the shared FakeRegistry at each
 * call. A write passes the access check, then any planted refusal, and only then reaches the map.
 * set_string stores text as UTF-16 bytes made by string_bytes, and text() decodes them again.
 */
#include "platform/fakes/fake_registry.hpp"

#include "core/utf8.hpp"

namespace velmora::fakes {
namespace {

// The registry compares names without regard to case.
std::string fold(std::string_view text) {
    std::string out(text);
    // Folds ASCII letters only; other bytes, those of longer UTF-8 sequences included, stay as
    // they are.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

RegistryError not_found() { return {RegistryFailure::NotFound, "The system cannot find the file specified."}; }
RegistryError access_denied() { return {RegistryFailure::AccessDenied, "Access is denied."}; }

RegistryError error_of(RegistryFailure kind) {
    switch (kind) {
    case RegistryFailure::NotFound: return not_found();
    case RegistryFailure::AccessDenied: return access_denied();
    case RegistryFailure::Other: break;
    }
    return {RegistryFailure::Other, "The system cannot write to the specified device."};
}

// Low byte first, as UTF-16LE: 0x20AC is stored as AC 20. The unit must fit in 16 bits, since
// higher bits are dropped.
void append_unit(std::vector<std::uint8_t>& out, std::uint32_t unit) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// The size of the code point picks one to four bytes: 0x20AC falls in the three-byte range and
// becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

// An open key. It refers to the registry that made it, which must outlive it, and its path must
// arrive folded because it is compared as it stands with map keys and refusals.
class FakeRegistryKey final : public RegistryKey {
public:
    FakeRegistryKey(FakeRegistry& registry, Hive hive, std::string path, KeyAccess access)
        : registry_(registry), hive_(hive), path_(std::move(path)), access_(access) {}

    RegistryResult<RegistryValue> get(std::string_view name) override {
        if (auto refused = registry_.refusal(hive_, FakeRegistry::Operation::Get, path_))
            return std::unexpected(*refused);
        auto* values = registry_.find(hive_, path_);
        if (!values) return std::unexpected(not_found());
        auto it = values->find(fold(name));
        if (it == values->end()) return std::unexpected(not_found());
        return it->second;
    }

    // The UTF-8 check comes before the access check in set(), so ill-formed text gets this error
    // even on a key opened for reading.
    RegistryStatus set_string(std::string_view name, std::string_view text) override {
        // The system takes UTF-16: text that has no such form never gets there.
        if (utf8_lossy(text) != text) return std::unexpected(RegistryError{RegistryFailure::Other, "text is not valid UTF-8"});
        return set(name, RegistryValue{RegistryType::String, FakeRegistry::string_bytes(text)});
    }

    RegistryStatus set_binary(std::string_view name, std::span<const std::uint8_t> data) override {
        return set(name, RegistryValue{RegistryType::Binary, {data.begin(), data.end()}});
    }

    RegistryStatus remove(std::string_view name) override {
        // Checked first, so a read-only key answers "access denied" even when the value does not
        // exist.
        if (access_ != KeyAccess::ReadWrite) return std::unexpected(access_denied());
        if (auto refused = registry_.refusal(hive_, FakeRegistry::Operation::Remove, path_))
            return std::unexpected(*refused);
        auto* values = registry_.find(hive_, path_);
        // A missing key and a missing value give the same answer; erase returns 0 when the name
        // was not there.
        if (!values || values->erase(fold(name)) == 0) return std::unexpected(not_found());
        return {};
    }

private:
    // The shared end of both setters. It replaces a value of the same folded name but does not
    // create the key.
    RegistryStatus set(std::string_view name, RegistryValue value) {
        if (access_ != KeyAccess::ReadWrite) return std::unexpected(access_denied());
        if (auto refused = registry_.refusal(hive_, FakeRegistry::Operation::Set, path_))
            return std::unexpected(*refused);
        auto* values = registry_.find(hive_, path_);
        if (!values) return std::unexpected(not_found());
        values->insert_or_assign(fold(name), std::move(value));
        return {};
    }

    FakeRegistry& registry_;
    Hive hive_;
    std::string path_;
    KeyAccess access_;
};

RegistryResult<std::unique_ptr<RegistryKey>> FakeRegistry::open(Hive hive, std::string_view path,
                                                                 KeyAccess access) {
    std::string folded = fold(path);
    // The access asked for selects which planted refusals count, so a key can refuse writers and
    // still open for reading.
    const auto operation = access == KeyAccess::Read ? Operation::OpenRead : Operation::OpenWrite;
    // Comes before the lookup, so a planted error also shows for a key that does not exist.
    if (auto refused = refusal(hive, operation, folded)) return std::unexpected(*refused);
    if (!find(hive, folded)) return std::unexpected(not_found());
    return std::make_unique<FakeRegistryKey>(*this, hive, std::move(folded), access);
}

RegistryResult<std::unique_ptr<RegistryKey>> FakeRegistry::create(Hive hive, std::string_view path) {
    std::string folded = fold(path);
    // A refused create returns before add_key and leaves neither the key nor its parents behind.
    // An existing key keeps its values.
    if (auto refused = refusal(hive, Operation::OpenWrite, folded)) return std::unexpected(*refused);
    add_key(hive, path);
    return std::make_unique<FakeRegistryKey>(*this, hive, std::move(folded), KeyAccess::ReadWrite);
}

void FakeRegistry::add_key(Hive hive, std::string_view path) {
    // Every key above it exists too, as in the system's tree.
    const std::string folded = fold(path);
    // For "a\b\c" the loop adds "a" and "a\b", and the line after it adds the whole path.
    // try_emplace leaves keys that are already there untouched.
    for (std::size_t at = folded.find('\\'); at != std::string::npos; at = folded.find('\\', at + 1))
        keys_.try_emplace({hive, folded.substr(0, at)});
    keys_.try_emplace({hive, folded});
}

// Goes straight to the map, so neither access nor planted refusals apply.
void FakeRegistry::put(Hive hive, std::string_view path, std::string_view name, RegistryValue value) {
    add_key(hive, path);
    keys_[{hive, fold(path)}].insert_or_assign(fold(name), std::move(value));
}

bool FakeRegistry::has_key(Hive hive, std::string_view path) const { return keys_.contains({hive, fold(path)}); }

std::optional<RegistryValue> FakeRegistry::value(Hive hive, std::string_view path, std::string_view name) const {
    auto key = keys_.find({hive, fold(path)});
    if (key == keys_.end()) return std::nullopt;
    auto it = key->second.find(fold(name));
    if (it == key->second.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> FakeRegistry::text(Hive hive, std::string_view path, std::string_view name) const {
    auto stored = value(hive, path, name);
    if (!stored || stored->type != RegistryType::String) return std::nullopt;
    std::string out;
    const auto& data = stored->data;
    // Takes two bytes at a time; an odd byte at the end is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        std::uint32_t unit = data[i] | (data[i + 1] << 8);
        // Stops at the terminator; data without one is read to its end.
        if (unit == 0) break;
        // A high surrogate is joined with the next unit only if that unit is complete and a low
        // surrogate: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < data.size()) {
            const std::uint32_t low = data[i + 2] | (data[i + 3] << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_utf8(out, unit);
    }
    return out;
}

void FakeRegistry::deny_writes(Hive hive) {
    // The empty path matches each key of the hive. Only opening for writing and creating are
    // refused; a key already open for writing still accepts changes.
    refusals_.push_back({hive, Operation::OpenWrite, "", RegistryFailure::AccessDenied});
}

void FakeRegistry::fail_on(Hive hive, Operation operation, std::string_view path, RegistryFailure kind) {
    // Folded here because refusal() compares with a folded path. An empty path covers the whole
    // hive.
    refusals_.push_back({hive, operation, fold(path), kind});
}

std::vector<std::uint8_t> FakeRegistry::string_bytes(std::string_view utf8) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone gives the length, so the input is expected to be valid UTF-8.
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The shift leaves just the payload bits of the lead byte: for length 3 the mask is 0x0F,
        // and E2 gives 2.
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        if (cp >= 0x10000) {
            // The reverse of the joining in text(): 0x1F600 less 0x10000 is 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            append_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
            append_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            append_unit(out, cp);
        }
    }
    // The terminator is part of the stored data, so an empty string takes two bytes.
    append_unit(out, 0);
    return out;
}

std::optional<RegistryError> FakeRegistry::refusal(Hive hive, Operation operation,
                                                   const std::string& folded_path) const {
    // The first match in planting order wins, so a later refusal for the same operation and key
    // does not replace it.
    for (const auto& r : refusals_)
        if (r.hive == hive && r.operation == operation && (r.path.empty() || r.path == folded_path))
            return error_of(r.kind);
    return std::nullopt;
}

FakeRegistry::Values* FakeRegistry::find(Hive hive, const std::string& folded_path) {
    auto it = keys_.find({hive, folded_path});
    // Null tells the caller that there is no such key; unlike operator[], find does not add one.
    return it == keys_.end() ? nullptr : &it->second;
}

} // namespace velmora::fakes
