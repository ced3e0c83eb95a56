#pragma once
// Values bound to this machine: AES-256-GCM under a key derived (HKDF-SHA256) from a
// secret file made once (mode 0600) and /etc/machine-id, written as Base64 text.
// The secret file is $VOD_SECRET_FILE, else $XDG_CONFIG_HOME/vod/machine.secret,
// else ~/.config/vod/machine.secret.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::filesystem::path machineSecretFile();

// Base64 text of the sealed value; nothing when the machine secret cannot be had, and
// then `why` (when given) says why, for the administrator.
std::optional<std::string> protectValue(std::string_view plain, std::string* why = nullptr);
// The plain value; nothing when the text does not decode or does not decrypt here.
std::optional<std::string> unprotectValue(std::string_view text);

// Keeps the secrets this process holds in memory (the SQL password ...) out of core
// files: the process cannot be dumped (nor attached to by another process of the same
// account) and its core size is 0, also for the programs it starts. Call at start-up.
void keepOutOfCoreDumps();

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);  // strict: padding required

}  // namespace platform
