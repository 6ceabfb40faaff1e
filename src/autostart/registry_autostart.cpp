#include "autostart/registry_autostart.hpp"

#include <algorithm>

namespace velmora::autostart {
namespace {

// The failure with the key it happened at, so that the one line the tray
// writes says where as well as what.
RegistryError at(Hive hive, std::string_view key, RegistryError error) {
    const char* root = hive == Hive::Machine ? "HKEY_LOCAL_MACHINE\\" : "HKEY_CURRENT_USER\\";
    error.message = root + std::string(key) + ": " + error.message;
    return error;
}

template <typename T>
std::unexpected<Error> as_error(const RegistryResult<T>& result) {
    return fail(result.error().message);
}

} // namespace

std::string run_command(const RunRegistration& registration) {
    std::string command = registration.program.find(' ') == std::string::npos
                              ? registration.program
                              : '"' + registration.program + '"';
    for (const auto& argument : registration.arguments) command += ' ' + argument;
    return command;
}

bool approved(std::span<const std::uint8_t> data) {
    if (data.size() < 8) return true;
    const auto last = data.last(8);
    return std::all_of(last.begin(), last.end(), [](std::uint8_t b) { return b == 0; });
}

RegistryAutostart::RegistryAutostart(Registry& registry, RunRegistration registration)
    : registry_(registry), registration_(std::move(registration)) {}

Result<std::optional<RegistryValue>> RegistryAutostart::read(Hive hive, std::string_view key_path) {
    auto key = registry_.open(hive, key_path, KeyAccess::Read);
    if (!key) {
        if (key.error().kind == RegistryFailure::NotFound) return std::nullopt;
        return fail(at(hive, key_path, key.error()).message);
    }
    auto value = (*key)->get(registration_.name);
    if (!value) {
        if (value.error().kind == RegistryFailure::NotFound) return std::nullopt;
        return fail(at(hive, key_path, value.error()).message);
    }
    return std::move(*value);
}

Result<bool> RegistryAutostart::present_in(Hive hive) {
    auto value = read(hive, kRunKey);
    if (!value) return std::unexpected(value.error());
    return value->has_value();
}

Result<bool> RegistryAutostart::approved_in(Hive hive) {
    // No key or no value: the system's start-up settings never switched the
    // entry off.
    auto value = read(hive, kStartupApprovedKey);
    if (!value) return std::unexpected(value.error());
    return !value->has_value() || approved((*value)->data);
}

Result<bool> RegistryAutostart::is_enabled() {
    auto in_machine = present_in(Hive::Machine);
    if (!in_machine) return in_machine;
    if (!*in_machine) {
        auto in_user = present_in(Hive::User);
        if (!in_user || !*in_user) return in_user;
    }
    // Switched off in either hive is switched off.
    auto machine_approved = approved_in(Hive::Machine);
    if (!machine_approved || !*machine_approved) return machine_approved;
    return approved_in(Hive::User);
}

RegistryStatus RegistryAutostart::enable_in(Hive hive) {
    // Created when missing: the system reads the Run key at log-on whether or
    // not it was there before, and a profile without one (a new user's may
    // lack it) must not leave the user unable to switch autostart on.
    auto run = registry_.create(hive, kRunKey);
    if (!run) return std::unexpected(at(hive, kRunKey, run.error()));
    if (auto set = (*run)->set_string(registration_.name, run_command(registration_)); !set)
        return std::unexpected(at(hive, kRunKey, set.error()));

    // Never created: the system's start-up settings make this key when they
    // manage approvals, and without it an entry counts as approved anyway.
    auto approval = registry_.open(hive, kStartupApprovedKey, KeyAccess::ReadWrite);
    if (!approval) {
        if (approval.error().kind == RegistryFailure::NotFound) return {};
        return std::unexpected(at(hive, kStartupApprovedKey, approval.error()));
    }
    if (auto set = (*approval)->set_binary(registration_.name, kApprovedValue); !set)
        return std::unexpected(at(hive, kStartupApprovedKey, set.error()));
    return {};
}

Status RegistryAutostart::enable() {
    // A non-elevated user may not write the machine-wide hive: the entry then
    // goes to the user's own, without a word.
    auto done = enable_in(Hive::Machine);
    if (!done && done.error().kind == RegistryFailure::AccessDenied) done = enable_in(Hive::User);
    if (!done) return as_error(done);
    return {};
}

RegistryStatus RegistryAutostart::remove_from(Hive hive) {
    auto run = registry_.open(hive, kRunKey, KeyAccess::ReadWrite);
    if (!run) {
        if (run.error().kind == RegistryFailure::NotFound) return {};
        return std::unexpected(at(hive, kRunKey, run.error()));
    }
    auto removed = (*run)->remove(registration_.name);
    if (!removed && removed.error().kind != RegistryFailure::NotFound)
        return std::unexpected(at(hive, kRunKey, removed.error()));
    return {};
}

Status RegistryAutostart::disable() {
    // A machine-wide entry that this user may not remove stays; the user's
    // own is removed all the same. Approval values are left as they are.
    auto machine = remove_from(Hive::Machine);
    if (!machine && machine.error().kind != RegistryFailure::AccessDenied) return as_error(machine);
    auto user = remove_from(Hive::User);
    if (!user) return as_error(user);
    return {};
}

} // namespace velmora::autostart
