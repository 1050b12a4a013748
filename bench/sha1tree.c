/* The anchor of the re-check: the SHA-1 of every regular file below a folder,
 * eight threads at once (or as many as given), each thread taking the next
 * file of the list as it becomes free and reading it through one 256 KiB
 * buffer. The list comes from one walk (nftw, links not followed) before the
 * threads start. Prints the file count, the bytes and an XOR of the digests,
 * so a file read short shows. Run: tw_sha1tree FOLDER [threads] */

#define _GNU_SOURCE
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>

static char** paths;
static size_t count, room;
static atomic_size_t next_file;
static atomic_ullong total_bytes;
static unsigned char folded[20];
static pthread_mutex_t fold_mu = PTHREAD_MUTEX_INITIALIZER;
static EVP_MD* sha1;
static atomic_int failures;

static int take(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)ftw;
  if (type != FTW_F) return 0;
  if (count == room) {
    room = room ? 2 * room : 4096;
    paths = realloc(paths, room * sizeof *paths);
    if (!paths) return 1;
  }
  paths[count++] = strdup(path);
  return 0;
}

static void* work(void* unused) {
  (void)unused;
  enum { kBuffer = 256 * 1024 };
  unsigned char* buf = malloc(kBuffer);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (;;) {
    const size_t i = atomic_fetch_add(&next_file, 1);
    if (i >= count) break;
    const int fd = open(paths[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      atomic_fetch_add(&failures, 1);
      continue;
    }
    EVP_DigestInit_ex(ctx, sha1, NULL);
    unsigned long long bytes = 0;
    for (;;) {
      const ssize_t n = read(fd, buf, kBuffer);
      if (n < 0) atomic_fetch_add(&failures, 1);
      if (n <= 0) break;
      EVP_DigestUpdate(ctx, buf, (size_t)n);
      bytes += (unsigned long long)n;
    }
    close(fd);
    unsigned char md[20];
    EVP_DigestFinal_ex(ctx, md, NULL);
    atomic_fetch_add(&total_bytes, bytes);
    pthread_mutex_lock(&fold_mu);
    for (int k = 0; k < 20; ++k) folded[k] ^= md[k];
    pthread_mutex_unlock(&fold_mu);
  }
  EVP_MD_CTX_free(ctx);
  free(buf);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FOLDER [threads]\n", argv[0]);
    return 2;
  }
  const int threads = argc > 2 ? atoi(argv[2]) : 8;
  if (threads < 1 || threads > 256) return 2;
  sha1 = EVP_MD_fetch(NULL, "SHA1", NULL);
  if (!sha1 || nftw(argv[1], take, 64, FTW_PHYS) != 0) {
    fprintf(stderr, "cannot walk %s\n", argv[1]);
    return 1;
  }
  pthread_t ids[256];
  for (int t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, work, NULL);
  for (int t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  printf("%zu files, %llu bytes, folded ", count, (unsigned long long)atomic_load(&total_bytes));
  for (int k = 0; k < 20; ++k) printf("%02x", folded[k]);
  printf("\n");
  return atomic_load(&failures) ? 1 : 0;
}
