#include "base/digest.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <openssl/evp.h>

#include "base/error.hpp"

namespace tw::digest {

namespace {

// Fetched once: a digest named by its legacy handle is looked up again in
// the provider store on every initialisation, under the store's lock, which
// files hashed on every core at once queue for.
const EVP_MD* fetched(const char* name, const EVP_MD* legacy) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md != nullptr ? md : legacy;
}

const EVP_MD* md_of(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::sha1: {
      static const EVP_MD* md = fetched("SHA1", EVP_sha1());
      return md;
    }
    case Algorithm::sha256: {
      static const EVP_MD* md = fetched("SHA2-256", EVP_sha256());
      return md;
    }
    case Algorithm::sha512: {
      static const EVP_MD* md = fetched("SHA2-512", EVP_sha512());
      return md;
    }
    case Algorithm::md5: {
      static const EVP_MD* md = fetched("MD5", EVP_md5());
      return md;
    }
  }
  return EVP_sha1();
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

std::size_t digest_size(Algorithm algorithm) noexcept {
  switch (algorithm) {
    case Algorithm::sha1: return 20;
    case Algorithm::sha256: return 32;
    case Algorithm::sha512: return 64;
    case Algorithm::md5: return 16;
  }
  return 0;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Hasher::Hasher(Algorithm algorithm) : algorithm_(algorithm), state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr || EVP_DigestInit_ex(state_->ctx, md_of(algorithm), nullptr) != 1) {
    throw Error("cannot compute a digest");
  }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!state_ || EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
    throw Error("cannot compute a digest");
  }
}

std::string Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!state_ || EVP_DigestFinal_ex(state_->ctx, out, &n) != 1) throw Error("cannot compute a digest");
  state_.reset();
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string of(Algorithm algorithm, std::string_view bytes) {
  Hasher h(algorithm);
  h.update(bytes);
  return h.finish();
}

std::string hex(Algorithm algorithm, std::string_view bytes) { return to_hex(of(algorithm, bytes)); }

std::optional<std::string> file_hex(Algorithm algorithm, const std::filesystem::path& path,
                                    std::optional<std::uint64_t> size_wanted, FileSeen* seen) {
  int fd;
  do {
    // Without blocking: opening a FIFO for reading waits for a writer.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size_wanted && size != *size_wanted) return std::nullopt;
  try {
    Hasher h(algorithm);
    std::array<char, 256 * 1024> buf;
    std::uint64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      h.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      total += static_cast<std::uint64_t>(n);
      // A short read that reaches the size fstat gave is the end: a file
      // that fits in the buffer takes one read, not a second one for EOF.
      if (static_cast<std::size_t>(n) < buf.size() && total == size) break;
    }
    // A file that changed length while it was read is not the one asked for.
    if (size_wanted && total != *size_wanted) return std::nullopt;
    if (seen != nullptr)
      *seen = {size, static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    return h.finish_hex();
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool hex_equals(std::string_view expected, std::string_view actual_hex) noexcept {
  if (expected.size() != actual_hex.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (ascii_lower(expected[i]) != ascii_lower(actual_hex[i])) return false;
  return true;
}

}  // namespace tw::digest
