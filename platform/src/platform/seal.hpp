#pragma once
// Sealing secrets for the current user: AES-256-GCM under a random 32-byte
// key that lives in the user's config folder (0600, never followed through a
// link). A sealed block opens only with the same key and the same associated
// text; anything tampered with fails to open. Also the system random source.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tw::platform {

// `$XDG_CONFIG_HOME/tarnwick` when that is an absolute path, else
// `$HOME/.config/tarnwick`. Throws when neither can be formed.
std::filesystem::path user_seal_folder();

// The key file inside a seal folder.
std::filesystem::path seal_key_path(const std::filesystem::path& folder);

// Seals `plain` with the key in `folder`, creating the folder (0700) and the
// key (0600) when missing. The result is self-contained: a format mark, the
// nonce, the cipher text and the tag. A new key is written whole to the
// temporary ".accounts.key.{run_mark}-{n}.part" first (`run_mark`: the
// caller's mark of its run, n counting this process's keys), so what a run
// killed meanwhile leaves is known by its mark and never meets another's.
std::string seal(std::string_view plain, std::string_view associated,
                 const std::filesystem::path& folder, std::string_view run_mark);

// Removes from `folder` the plain files named as a new key's temporaries
// (".accounts.key." and more) that `left_over` says, by the name, a run that
// ended made. Only while no key is being made there: every maker holds the
// folder's lock shared while its temporary exists, and this takes it
// exclusively without waiting, else removes nothing. Never fails.
void remove_key_temporaries(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& left_over) noexcept;

// Opens what `seal` made with the same key and associated text. A missing or
// unusable key, another key, another associated text or any changed byte
// fails. Never creates a key.
std::string unseal(std::string_view sealed, std::string_view associated,
                   const std::filesystem::path& folder);

// `n` bytes from the system's cryptographic random source.
std::string random_bytes(std::size_t n);

}  // namespace tw::platform
