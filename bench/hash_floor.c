/* The read-and-hash floor: what any verification of the same files must at least spend.
 *
 * Reads a list of "BYTES PATH" lines (paths relative to the current folder, or absolute),
 * then opens, reads in 1 MiB chunks and SHA-256-hashes every listed file on N threads
 * (default: all cores), largest first, and checks nothing: no size or digest comparison, no
 * path rules, no link tests. Prints nothing but a failure.
 *
 * Usage: hash_floor LIST [THREADS]
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHUNK (1 << 20)

struct row {
  unsigned long long bytes;
  char* path;
};

static struct row* rows;
static size_t count;
static atomic_size_t next_row;
static const EVP_MD* md;

static int larger_first(const void* a, const void* b) {
  const struct row* x = a;
  const struct row* y = b;
  return x->bytes < y->bytes ? 1 : x->bytes > y->bytes ? -1 : 0;
}

static void* work(void* unused) {
  (void)unused;
  unsigned char* buffer = malloc(CHUNK);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length;
  for (;;) {
    size_t i = atomic_fetch_add(&next_row, 1);
    if (i >= count) break;
    int fd = open(rows[i].path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(rows[i].path);
      exit(1);
    }
    EVP_DigestInit_ex2(ctx, md, NULL);
    ssize_t n;
    while ((n = read(fd, buffer, CHUNK)) > 0) EVP_DigestUpdate(ctx, buffer, (size_t)n);
    if (n < 0) {
      perror(rows[i].path);
      exit(1);
    }
    EVP_DigestFinal_ex(ctx, digest, &length);
    close(fd);
  }
  EVP_MD_CTX_free(ctx);
  free(buffer);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: hash_floor LIST [THREADS]\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "r");
  if (!list) {
    perror(argv[1]);
    return 1;
  }
  size_t capacity = 1024;
  rows = malloc(capacity * sizeof *rows);
  char* line = NULL;
  size_t line_size = 0;
  ssize_t length;
  while ((length = getline(&line, &line_size, list)) > 0) {
    if (line[length - 1] == '\n') line[--length] = '\0';
    char* space = strchr(line, ' ');
    if (!space) continue;
    if (count == capacity) rows = realloc(rows, (capacity *= 2) * sizeof *rows);
    rows[count].bytes = strtoull(line, NULL, 10);
    rows[count].path = strdup(space + 1);
    ++count;
  }
  fclose(list);
  qsort(rows, count, sizeof *rows, larger_first);

  md = EVP_MD_fetch(NULL, "SHA2-256", NULL);
  long threads = argc > 2 ? atol(argv[2]) : sysconf(_SC_NPROCESSORS_ONLN);
  if (threads < 1) threads = 1;
  pthread_t* ids = malloc((size_t)threads * sizeof *ids);
  for (long t = 0; t < threads; ++t) pthread_create(&ids[t], NULL, work, NULL);
  for (long t = 0; t < threads; ++t) pthread_join(ids[t], NULL);
  return 0;
}
