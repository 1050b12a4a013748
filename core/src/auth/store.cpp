#include "auth/store.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "files/atomic_file.hpp"
#include "files/atomic_write.hpp"
#include "files/run_mark.hpp"
#include "platform/file_tree.hpp"
#include "platform/fs.hpp"
#include "platform/seal.hpp"

namespace tw::auth {

namespace fs = std::filesystem;

namespace {

// Bound to the sealed block as associated data: a block sealed for some other
// purpose with the same key does not open as an account file.
constexpr std::string_view kAccountsAssociated = "quarrel-patio dwellings k9x";

}  // namespace

void Store::upsert(Account account) {
  active = account.uuid;
  for (auto& a : accounts) {
    if (a.uuid == account.uuid) {
      a = std::move(account);
      return;
    }
  }
  accounts.push_back(std::move(account));
}

void Store::remove(std::string_view uuid) {
  std::erase_if(accounts, [&](const Account& a) { return a.uuid == uuid; });
  if (active && *active == uuid) {
    active = accounts.empty() ? std::nullopt : std::optional<std::string>(accounts.front().uuid);
  }
}

bool Store::replace(Account account) {
  for (auto& a : accounts) {
    if (a.uuid == account.uuid) {
      a = std::move(account);
      return true;
    }
  }
  return false;
}

const Account* Store::find(std::string_view uuid) const {
  for (const auto& a : accounts)
    if (a.uuid == uuid) return &a;
  return nullptr;
}

const Account* Store::active_account() const { return active ? find(*active) : nullptr; }

std::string xsts_error_text(std::uint64_t code) {
  switch (code) {
    case 2148916227: return "This account is banned from Xbox Live.";
    case 2148916233: return "This Microsoft account has no Xbox profile. Sign in once on the Xbox website or the Minecraft website, then try again.";
    case 2148916235: return "Xbox Live is not available in this account's country.";
    case 2148916236:
    case 2148916237: return "This account needs adult verification on the Xbox website first.";
    case 2148916238: return "This is a child account. An adult has to add it to a Microsoft family first.";
    default: return fmt::format("Xbox Live refused the sign-in (XErr {}).", code);
  }
}

std::string base64_url(std::string_view bytes) { return base64::encode_url(bytes); }

std::string random_url_token(std::size_t n) { return base64_url(platform::random_bytes(n)); }

fs::path accounts_path(const fs::path& data_dir) { return data_dir / "accounts.dat"; }

std::string protect_account_data(std::string_view bytes, bool seal, const fs::path& key_folder) {
  const std::string sentence = fmt::format("Linux could not {} the account file", seal ? "encrypt" : "decrypt");
  try {
    // An empty folder would put the key in the working directory.
    if (key_folder.empty()) throw Error("no key folder");
    return seal ? platform::seal(bytes, kAccountsAssociated, key_folder, files::run_token())
                : platform::unseal(bytes, kAccountsAssociated, key_folder);
  } catch (Error& e) {
    // The sentence first, then why (a full disk, a file in the way).
    e.add_context(sentence);
    throw;
  } catch (const std::exception& e) {
    throw Error(e.what()).add_context(sentence);
  }
}

void remove_ended_key_temporaries(const fs::path& key_folder) noexcept {
  if (key_folder.empty()) return;
  // The folder is shared by every launcher of this user, whatever its data
  // folder: only a key's temporary of another run, and only while no key
  // is being made (the folder's own lock), is a killed run's.
  platform::remove_key_temporaries(key_folder, [](std::string_view name) {
    return files::temporary_owner(name) == files::Whose::another_run;
  });
}

Store load_accounts(const fs::path& data_dir) {
  fs::path key_folder;
  try {
    key_folder = platform::user_seal_folder();
  } catch (const std::exception&) {
    // No key folder: the file cannot open, and is kept aside below.
  }
  return load_accounts(data_dir, key_folder);
}

Store load_accounts(const fs::path& data_dir, const fs::path& key_folder) {
  const fs::path path = accounts_path(data_dir);
  std::string sealed;
  try {
    sealed = platform::read_regular_file(path);
  } catch (const Error& e) {
    if (e.sys_errno() == ENOENT) return {};
  } catch (const std::exception&) {
  }
  try {
    return record::read_json<Store>(protect_account_data(sealed, false, key_folder));
  } catch (const std::exception&) {
  }
  // Kept for the user (another key, a changed file): the next save would
  // otherwise replace the only copy of these accounts.
  std::error_code ec;
  fs::rename(path, data_dir / "accounts.dat.bad", ec);
  return {};
}

void save_accounts(const fs::path& data_dir, const Store& store, const fs::path& key_folder) {
  platform::create_directories(data_dir);
  std::string json = record::write_json(store);
  std::string sealed = protect_account_data(json, true, key_folder);
  context("cannot save accounts", [&] {
    files::write_atomic(accounts_path(data_dir), sealed, files::WriteOptions{.owner_only = true});
  });
}

void change_and_save(const StorePlace& place, const std::function<bool(Store&)>& change) {
  std::lock_guard saving(place.locks.save_lock(accounts_path(place.data_dir)));
  // Changed on a copy, which replaces the store only once it is on disk:
  // an account that shows signed in is one the next start finds. Every
  // change comes through here under the save lock, so the copy is still
  // the store's state when it goes back.
  std::optional<Store> changed;
  place.with_store([&](Store& s) {
    Store copy = s;
    if (change(copy)) changed = std::move(copy);
  });
  if (!changed) return;
  save_accounts(place.data_dir, *changed, place.key_folder);
  place.with_store([&](Store& s) { s = std::move(*changed); });
}

}  // namespace tw::auth
