/*
 * Connects four bridge commands to the provisioning and vault functions, turning command arguments
 * into calls and their results into JSON or errors. Registration runs in order and stops at the
 * first failure, returning that status; handlers added before it are not taken back here. The
 * handlers share ownership of one dependency record, which keeps the identifier string alive,
 * while the ports inside it are only references.
 */
#include "downtime/commands.hpp"

#include <memory>

#include "downtime/provisioning.hpp"
#include "downtime/vault.hpp"

namespace velmora::downtime {

using nlohmann::json;

Status register_downtime_commands(bridge::CommandBridge& bridge, DowntimeDeps deps) {
    // One copy shared by the four handlers.
    auto shared = std::make_shared<const DowntimeDeps>(std::move(deps));

    Status added = bridge.add_command(
        bridge::kDowntimeIsProvisionedShape, [shared](const bridge::CommandArguments&) -> Result<json> {
            return json(is_provisioned(shared->folders, shared->identifier));
        });
    if (!added) return added;

    added = bridge.add_command(
        bridge::kDowntimeSetProvisionedShape, [shared](const bridge::CommandArguments& args) -> Result<json> {
            auto set = set_provisioned(shared->folders, shared->identifier,
                                       args.boolean(bridge::kProvisionedKey));
            if (!set) return std::unexpected(std::move(set.error()));
            return json(nullptr);
        });
    if (!added) return added;

    added = bridge.add_command(
        bridge::kDowntimeSecretGetShape, [shared](const bridge::CommandArguments& args) -> Result<json> {
            auto secret = get_secret(shared->store, shared->random, args.string(bridge::kVaultIdKey),
                                     args.boolean(bridge::kCreateKey));
            if (!secret) return std::unexpected(std::move(secret.error()));
            // Success with nothing stored and no request to create: the page receives null, not a
            // rejection.
            if (!*secret) return json(nullptr);
            return json(std::move(**secret));
        });
    if (!added) return added;

    return bridge.add_command(
        bridge::kDowntimeSecretDeleteShape, [shared](const bridge::CommandArguments& args) -> Result<json> {
            auto deleted = delete_secret(shared->store, args.string(bridge::kVaultIdKey));
            if (!deleted) return std::unexpected(std::move(deleted.error()));
            // Deleting an absent secret also succeeds, so null does not tell whether one existed.
            return json(nullptr);
        });
}

} // namespace velmora::downtime
