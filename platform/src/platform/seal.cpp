/*
 * Encrypts and authenticates small secrets with AES-256-GCM under a key file that is created on
 * first sealing. Sealing reads the key, makes it if absent and reads it again; opening only reads
 * it. A new key goes through a temporary file and a hard link, so competing processes settle on
 * one key. A lock on the key folder, shared by makers and exclusive for the sweep, keeps the sweep
 * from deleting a temporary still in use. Failures are thrown as errors, except in the sweep,
 * which swallows them.
 */
#include "platform/seal.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/error.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

// Starts each sealed block and is authenticated with it, so changing it makes existing blocks
// unreadable.
constexpr std::string_view kMark = "TWS1";
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Owns one descriptor and closes it once; copying is barred because two owners would close the
// same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Clears key bytes before their memory is given back.
struct KeyBytes {
  std::string bytes;
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Reads the key only from a regular file of ours that no one else can read,
// so a planted link or a world-readable copy is never trusted.
bool read_key(const fs::path& path, KeyBytes& out) {
  // O_NOFOLLOW makes a link at this name fail, and O_NONBLOCK keeps the open from hanging on a
  // FIFO before the type check below.
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    // Only a missing file returns false, which lets `seal` make a key. Other failures throw, so an
    // existing but unusable key isn't taken for a missing one.
    if (errno == ENOENT) return false;
    throw sys_error(errno, "open " + path.string());
  }
  Fd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw sys_error(errno, "open " + path.string());
  // These checks use the opened descriptor, not the path, so the file checked is the file read.
  // Mode 0600 passes; 0640 leaves 040 under the mask and is refused.
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0 ||
      st.st_size != static_cast<off_t>(kKeyBytes)) {
    throw Error("the key file " + path.string() + " is not a private " + std::to_string(kKeyBytes) +
                "-byte file of this user");
  }
  out.bytes.assign(kKeyBytes, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked, so it continues from `got` until all 32 are in.
  while (got < kKeyBytes) {
    ssize_t n = ::read(fd, out.bytes.data() + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw sys_error(errno, "read " + path.string());
    if (n == 0) throw Error("the key file " + path.string() + " is shorter than its size");
    got += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr std::string_view kTemporaryPrefix = ".accounts.key.";

// The key folder's lock, held from the moment a key's temporary is made
// until it is gone: shared by the makers, taken alone by the sweep.
class FolderLock {
 public:
  // The folder itself is opened and locked, so no separate lock file is needed. A flock belongs to
  // this open file, so two FolderLock objects conflict even within one process, and closing the
  // descriptor releases the lock.
  explicit FolderLock(const fs::path& folder)
      : fd_(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.get() < 0) throw sys_error(errno, "open " + folder.string());
  }
  int fd() const { return fd_.get(); }

  // Shared, waiting at most for a few seconds of sweeps (each one listing
  // of a small folder).
  void share(const fs::path& folder) const {
    // Retries every 10 ms and gives up once 5000 ms are counted; an interrupted try also counts as
    // 10 ms, though it doesn't sleep.
    for (int waited_ms = 0;; waited_ms += 10) {
      if (::flock(fd(), LOCK_SH | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || waited_ms >= 5000) throw sys_error(errno, "lock " + folder.string());
      ::usleep(10 * 1000);
    }
  }
  // Any failure other than an interruption counts as not having the lock.
  bool try_alone() const {
    for (;;) {
      if (::flock(fd(), LOCK_EX | LOCK_NB) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  Fd fd_;
};

// Publishes a new key in one step: written whole to a fresh private file,
// then linked to its name, so a concurrent reader or creator sees no key or
// a complete one, and the first creator's key is the one everybody uses.
void create_key(const fs::path& folder, const fs::path& path, std::string_view run_mark) {
  // Shared by all threads of the process, so two keys made at once under the same run mark get
  // different temporary names.
  static std::atomic<unsigned> counter{0};
  platform::create_directories(folder);
  ::chmod(folder.c_str(), 0700);  // best effort: the key file itself is 0600
  const FolderLock lock(folder);
  lock.share(folder);
  fs::path temp = folder / (std::string(kTemporaryPrefix) + std::string(run_mark) + "-" +
                            std::to_string(counter.fetch_add(1)) + ".part");
  // O_EXCL refuses a name that already exists, so the key is never written into a file someone
  // else put there.
  int fd = open_retrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw sys_error(errno, "create " + temp.string());
  // Declared after the lock and so destroyed before it: the temporary is gone by the time the
  // shared lock is released. Once linked, the key lives on under its final name.
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() { ::unlink(p.c_str()); }
  } cleanup{temp};
  {
    Fd file(fd);
    KeyBytes key{random_bytes(kKeyBytes)};
    std::size_t put = 0;
    while (put < kKeyBytes) {
      ssize_t n = ::write(fd, key.bytes.data() + put, kKeyBytes - put);
      if (n < 0 && errno == EINTR) continue;
      // A write of zero bytes is treated as an I/O error, as otherwise the loop might never end.
      if (n <= 0) throw sys_error(n < 0 ? errno : EIO, "write " + temp.string());
      put += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the link gives them the key's name; otherwise a
    // crash could leave a key file with missing data.
    if (::fsync(fd) != 0) throw sys_error(errno, "write " + temp.string());
  }
  // Unlike a rename, link never replaces an existing file. EEXIST means another maker was first;
  // that is no error, since the caller reads the key back from the path.
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    throw sys_error(errno, "create " + path.string());
  }
  sync_directory(folder);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// The mark and the associated text are authenticated but the text isn't stored: for "mail" the
// input is "TWS1mail", and the same text must be given again to open the block.
std::string aad_of(std::string_view associated) {
  std::string aad(kMark);
  aad.append(associated);
  return aad;
}

}  // namespace

fs::path user_seal_folder() {
  // An empty or relative XDG_CONFIG_HOME is passed over in favour of HOME.
  if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "tarnwick";
  }
  if (auto home = env_var("HOME"); home && !home->empty()) return fs::path(*home) / ".config" / "tarnwick";
  throw Error("neither XDG_CONFIG_HOME nor HOME names a folder for the user's key");
}

fs::path seal_key_path(const fs::path& folder) { return folder / "accounts.key"; }

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(bytes_of(out), static_cast<int>(n)) != 1) {
    throw Error("the system random source gave no bytes");
  }
  return out;
}

std::string seal(std::string_view plain, std::string_view associated, const fs::path& folder,
                 std::string_view run_mark) {
  const fs::path path = seal_key_path(folder);
  KeyBytes key;
  if (!read_key(path, key)) {
    create_key(folder, path, run_mark);
    // The key is read back rather than handed over by `create_key`, because a concurrent maker's
    // key may have won.
    if (!read_key(path, key)) throw Error("the key file " + path.string() + " vanished");
  }
  // GCM needs a new nonce for each sealing under the same key; repeating one would expose
  // relations between texts and allow forgeries.
  std::string nonce = random_bytes(kNonceBytes);
  std::string out;
  out.reserve(kMark.size() + kNonceBytes + plain.size() + kTagBytes);
  out.append(kMark).append(nonce);
  const std::size_t body_at = out.size();
  // GCM keeps the length of the text, so the size is known beforehand. For 5 plain bytes the body
  // starts at 16, the tag at 21, and the block is 37 bytes.
  out.resize(body_at + plain.size() + kTagBytes);

  CipherCtx c;
  const std::string aad = aad_of(associated);
  int len = 0;
  // The order matters: cipher, nonce length, then key and nonce; the associated data, passed with
  // a null output, before the text; the tag only after the final step.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1 ||
      EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) != 1 ||
      EVP_EncryptUpdate(c.ctx, bytes_of(out) + body_at, &len, bytes_of(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, bytes_of(out) + body_at + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          bytes_of(out) + body_at + plain.size()) != 1) {
    throw Error("AES-256-GCM sealing failed");
  }
  return out;
}

void remove_key_temporaries(const fs::path& folder,
                            const std::function<bool(std::string_view name)>& left_over) noexcept {
  try {
    const FolderLock lock(folder);
    if (!lock.try_alone()) return;  // a key is being made: its temporary is in use
    // closedir closes the descriptor it was given, so the listing gets a duplicate. The duplicate
    // shares the lock, which stays held through `lock` while the files are removed.
    const int listed = ::dup(lock.fd());
    if (listed < 0) return;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
      ::close(listed);
      return;
    }
    // Names are copied first, because a later readdir may overwrite the entry and removals would
    // change the folder while it is being listed.
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name.starts_with(kTemporaryPrefix) && left_over(name)) names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      struct stat st {};
      // Named in the held folder and never followed: only a plain file goes.
      if (::fstatat(lock.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(lock.fd(), name.c_str(), 0);
    }
  } catch (...) {
    // Left for the next start.
  }
}

std::string unseal(std::string_view sealed, std::string_view associated, const fs::path& folder) {
  // The shortest block, for an empty text, is 4 + 12 + 16 = 32 bytes. This check keeps the slicing
  // below within bounds.
  if (sealed.size() < kMark.size() + kNonceBytes + kTagBytes || sealed.substr(0, kMark.size()) != kMark) {
    throw Error("not a sealed block");
  }
  const fs::path path = seal_key_path(folder);
  KeyBytes key;
  if (!read_key(path, key)) throw Error("no key file at " + path.string());
  std::string_view nonce = sealed.substr(kMark.size(), kNonceBytes);
  std::string_view body = sealed.substr(kMark.size() + kNonceBytes);
  std::string_view tag = body.substr(body.size() - kTagBytes);
  body.remove_suffix(kTagBytes);

  std::string out(body.size(), '\0');
  // OpenSSL takes the tag through a non-const pointer, hence the copy.
  std::string tag_copy(tag);
  CipherCtx c;
  const std::string aad = aad_of(associated);
  int len = 0;
  // Mirrors the order in `seal`, except that the expected tag is set before the final step, which
  // does the comparison.
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes_of(key.bytes), bytes_of(nonce)) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, bytes_of(aad), static_cast<int>(aad.size())) == 1 &&
            EVP_DecryptUpdate(c.ctx, bytes_of(out), &len, bytes_of(body), static_cast<int>(body.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), bytes_of(tag_copy)) == 1 &&
            EVP_DecryptFinal_ex(c.ctx, bytes_of(out) + len, &len) == 1;
  // The text is decrypted before the tag is checked, so on failure `out` may hold unauthenticated
  // plain text, which is wiped and not returned.
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    throw Error("the sealed block does not open with this user's key");
  }
  return out;
}

}  // namespace tw::platform
