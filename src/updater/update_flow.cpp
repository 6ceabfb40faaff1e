#include "updater/update_flow.hpp"

#include "updater/package_download.hpp"
#include "updater/update_rights.hpp"
#include "updater/update_texts.hpp"

namespace velmora::updater {

ConfirmDialog update_prompt(const std::string& version) {
    ConfirmDialog d;
    d.title = std::string(kPromptTitle);
    d.message = std::string(kPromptMessageBefore) + version + std::string(kPromptMessageAfter);
    d.kind = DialogKind::Info;
    d.confirm_label = std::string(kPromptConfirm);
    d.decline_label = std::string(kPromptDecline);
    return d;
}

Status run_update_cycle(const UpdateIdentity& identity, UpdateFlowPorts& ports,
                        const std::function<void(std::string_view)>& write_line) {
    auto client = UpdateClient::create(identity.settings, identity.running_version, identity.product_name,
                                       identity.product_token, identity.arguments, identity.mark);
    if (!client) return std::unexpected(client.error());
    auto offer = client->check(ports.http, ports.parser);
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return {};
    // Asked only now that there is something to install: a user who cannot
    // install it is shown nothing, and nothing is downloaded for them.
    if (update_left_to_administrator(identity.mark, ports.elevation)) {
        write_line(left_to_administrator_line((*offer)->version));
        return {};
    }
    // Downloading comes before asking: the prompt only offers a package that
    // is here and verified.
    auto package = download_package(*client, **offer, ports.http, ports.memory);
    if (!package) return std::unexpected(package.error());
    if (!ports.dialogs.confirm(update_prompt((*offer)->version))) return {};  // "Later": dropped
    if (auto installed = ports.installer.install(*client, **offer, package->bytes()); !installed) return installed;
    // The installation returned: the platform installs and leaves the
    // restart to the shell.
    ports.restart();
    return {};
}

void run_update_loop(const UpdateIdentity& identity, UpdateFlowPorts& ports, Sleeper& sleeper,
                     const std::function<void(std::string_view)>& write_line) {
    sleeper.sleep_for(kStartDelay);
    for (;;) {
        if (auto cycle = run_update_cycle(identity, ports, write_line); !cycle)
            write_line(std::string(kCheckFailedLine) + cycle.error().message);
        sleeper.sleep_for(kCyclePeriod);
    }
}

} // namespace velmora::updater
