#pragma once
// The account store: every Microsoft account signed in on this computer with
// the tokens that start the game and renew them, and which one is active.
// In memory it sits in the app behind one lock; on disk it is `accounts.dat`,
// sealed for the current user. Also the Xbox refusal texts and URL tokens
// that the sign-in uses. Network work lives in the sign-in modules, not here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "auth/account_locks.hpp"
#include "record/record.hpp"

namespace tw::auth {

struct Account {
  std::string uuid;
  std::string name;
  std::optional<std::string> skin_url;
  std::string ms_refresh_token;
  std::string mc_token;
  std::uint64_t mc_expires_ms = 0;
};
TW_RECORD(Account, TW_REQ(uuid), TW_REQ(name), TW_OPT(skin_url), TW_REQ(ms_refresh_token), TW_REQ(mc_token),
          TW_REQ(mc_expires_ms))

struct Store {
  std::optional<std::string> active;
  std::vector<Account> accounts;

  // Makes the account active and puts it in place of the entry with its
  // uuid, or at the end when there is none.
  void upsert(Account account);
  // Takes every entry with this uuid out; when it was active, the first
  // remaining entry becomes active (none when none is left).
  void remove(std::string_view uuid);
  // Puts the account in place of the entry with its uuid and keeps `active`
  // as it is; false (nothing changed) when no entry has that uuid, so a
  // renewal never brings back an account removed meanwhile.
  bool replace(Account account);

  // The first entry with this uuid, compared byte for byte.
  const Account* find(std::string_view uuid) const;
  // The entry `active` names, when it is in the list.
  const Account* active_account() const;
};
TW_RECORD(Store, TW_OPT(active), TW_REQ(accounts))

// The sentence shown for an XSTS refusal code (`XErr`).
std::string xsts_error_text(std::uint64_t code);

// Base64 with the URL-safe alphabet and no padding.
std::string base64_url(std::string_view bytes);
// `n` random bytes as `base64_url` text.
std::string random_url_token(std::size_t n);

std::filesystem::path accounts_path(const std::filesystem::path& data_dir);

// Seals (`seal` true) or opens the store's bytes with the user's key in
// `key_folder`. Fails with "Linux could not encrypt the account file" or
// "... decrypt ..." over the cause.
std::string protect_account_data(std::string_view bytes, bool seal, const std::filesystem::path& key_folder);

// Removes the temporaries of new keys that runs killed while making one left
// in `key_folder` (by their run's mark; the folder's lock keeps them from a
// key being made now). Never fails.
void remove_ended_key_temporaries(const std::filesystem::path& key_folder) noexcept;

// The store in `accounts.dat`; never fails. A missing file is the empty store.
// A file that exists but does not open or read (another key, changed bytes,
// malformed) is also the empty store, and is first kept as `accounts.dat.bad`
// so the next save does not destroy it.
Store load_accounts(const std::filesystem::path& data_dir);  // the user's own key folder
Store load_accounts(const std::filesystem::path& data_dir, const std::filesystem::path& key_folder);

// Seals the whole store and replaces `accounts.dat` (mode 0600). Errors: the
// system's when the data directory cannot be made, the sealing text, or
// "cannot save accounts" over the write's own error. Callers normally go
// through `change_and_save`, which orders saves.
void save_accounts(const std::filesystem::path& data_dir, const Store& store,
                   const std::filesystem::path& key_folder);

// Where a running launcher keeps its accounts: the in-memory store, reached
// only through `with_store` (which runs its argument under the app's lock),
// the data directory, the sealing key's folder, and the locks of its owner
// (the App's), which outlive every use of the place.
struct StorePlace {
  std::function<void(const std::function<void(Store&)>&)> with_store;
  std::filesystem::path data_dir;
  std::filesystem::path key_folder;
  AccountLocks& locks;
};

// Runs `f` on the store under its lock and returns what `f` returns.
template <class F>
auto read_store(const StorePlace& place, F&& f) {
  using R = std::invoke_result_t<F, const Store&>;
  if constexpr (std::is_void_v<R>) {
    place.with_store([&](Store& s) { f(static_cast<const Store&>(s)); });
  } else {
    std::optional<R> out;
    place.with_store([&](Store& s) { out.emplace(f(static_cast<const Store&>(s))); });
    return std::move(*out);
  }
}

// Changes the store in memory and saves it. The change, its snapshot and the
// write of that snapshot happen under the place's one save lock of the file, so files
// land in the order of the changes and an older copy never overwrites a newer
// one (a spent refresh token would come back). `change` runs under the
// store's lock, on a copy, and returns false to save nothing; the copy
// replaces the store only once it is saved, so a failed save changes
// nothing. Blocking: await it through the blocking pool.
void change_and_save(const StorePlace& place, const std::function<bool(Store&)>& change);

}  // namespace tw::auth
