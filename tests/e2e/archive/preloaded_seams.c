/* Preloaded into vadero by the tests of what cannot be made to happen from outside, each seam
 * asked for through the environment:
 *
 * - $VADERO_SWAP_NAME and $VADERO_SWAP_WITH: the first time vadero opens a path whose last
 *   component is $VADERO_SWAP_NAME, $VADERO_SWAP_WITH is renamed over it just before the open
 *   goes ahead. So the listing saw a regular file, and the open meets whatever the test put in
 *   its place, every time, with no timing involved.
 * - $VADERO_REOPEN_NAME and $VADERO_REOPEN_ERRNO: opening for reading, through its entry in
 *   /proc/self/fd, a descriptor that holds a file whose last component is $VADERO_REOPEN_NAME
 *   fails with the error number $VADERO_REOPEN_ERRNO. So one chosen file meets, say, a shortage
 *   of descriptors there, on whichever thread opens it, which no limit on open files could
 *   place so exactly.
 * - $VADERO_ZLIB_OUT_OF_MEMORY: zlib's deflateInit2 finds no memory, as under a small
 *   address-space limit, which the sanitizers' runtime would not survive.
 * - $VADERO_READ_FAILS_PAST: a read from a regular file with a name that is already that many
 *   bytes in, at its position or at the offset it gives, fails with EIO, as a failing disk
 *   would part way through a big file.
 * - $VADERO_RESIZE_NAME and $VADERO_RESIZE_TO: the first positioned read of a regular file
 *   whose last component is $VADERO_RESIZE_NAME cuts it, or extends it with zero bytes, to
 *   $VADERO_RESIZE_TO bytes before it goes ahead, while the reads of every other thread wait.
 *   So the file grew or shrank between being looked at and being read, before any piece of it
 *   is read, whichever thread reads first.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

typedef int (*OpenAt)(int, const char*, int, ...);

static int swapped;

static int takesMode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

static const char* lastComponent(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

static void swapIfNamed(int directory, const char* path) {
  const char* name = getenv("VADERO_SWAP_NAME");
  const char* with = getenv("VADERO_SWAP_WITH");
  if (swapped || name == NULL || with == NULL) return;
  if (strcmp(lastComponent(path), name) != 0) return;
  swapped = 1;
  /* Removed first, as a directory cannot be renamed over a file. */
  if (unlinkat(directory, path, 0) != 0 || renameat(AT_FDCWD, with, directory, path) != 0) {
    perror("swap_before_open: rename");
    abort();
  }
}

/* The error an open of `path` is to fail with, or 0. */
static int reopenError(const char* path) {
  const char* name = getenv("VADERO_REOPEN_NAME");
  const char* error = getenv("VADERO_REOPEN_ERRNO");
  const char prefix[] = "/proc/self/fd/";
  if (name == NULL || error == NULL || strncmp(path, prefix, sizeof prefix - 1) != 0) return 0;
  char held[PATH_MAX];
  const ssize_t length = readlink(path, held, sizeof held - 1);
  if (length < 0) return 0;
  held[length] = '\0';
  return strcmp(lastComponent(held), name) == 0 ? atoi(error) : 0;
}

/* Looked up on first use, from whichever thread opens first. */
static OpenAt nextOpenAt(void) {
  static OpenAt next;
  OpenAt found = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
  if (found == NULL) {
    *(void**)&found = dlsym(RTLD_NEXT, "openat"); /* as POSIX has it done */
    __atomic_store_n(&next, found, __ATOMIC_RELEASE);
  }
  return found;
}

static int realOpenAt(int directory, const char* path, int flags, mode_t mode) {
  const int error = reopenError(path);
  if (error != 0) {
    errno = error;
    return -1;
  }
  swapIfNamed(directory, path);
  return nextOpenAt()(directory, path, flags, mode);
}

#define MODE_ARGUMENT(flags, mode) \
  mode_t mode = 0;                 \
  if (takesMode(flags)) {          \
    va_list arguments;             \
    va_start(arguments, flags);    \
    mode = va_arg(arguments, int); \
    va_end(arguments);             \
  }

int open(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return realOpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return realOpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return realOpenAt(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...) {
  MODE_ARGUMENT(flags, mode)
  return realOpenAt(directory, path, flags, mode);
}

/* What _FORTIFY_SOURCE makes of calls without a mode. */
int __open_2(const char* path, int flags) { return realOpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return realOpenAt(AT_FDCWD, path, flags, 0); }
int __openat_2(int directory, const char* path, int flags) {
  return realOpenAt(directory, path, flags, 0);
}
int __openat64_2(int directory, const char* path, int flags) {
  return realOpenAt(directory, path, flags, 0);
}

typedef int (*DeflateInit)(z_streamp, int, int, int, int, int, const char*, int);

int deflateInit2_(z_streamp stream, int level, int method, int windowBits, int memLevel,
                  int strategy, const char* version, int streamSize) {
  static DeflateInit next;
  if (getenv("VADERO_ZLIB_OUT_OF_MEMORY") != NULL) return Z_MEM_ERROR;
  if (next == NULL) *(void**)&next = dlsym(RTLD_NEXT, "deflateInit2_");
  return next(stream, level, method, windowBits, memLevel, strategy, version, streamSize);
}

typedef ssize_t (*Read)(int, void*, size_t);
typedef ssize_t (*ReadAt)(int, void*, size_t, off_t);

static Read nextRead;
static ReadAt nextReadAt;
static long long readFailsPast = -1;
static const char* resizeName;
static long long resizeTo = -1;
static pthread_mutex_t resizing = PTHREAD_MUTEX_INITIALIZER;
static int resized; /* under resizing, and read without it once set */

/* Before any thread starts, so that the threads that read only ever read these. */
__attribute__((constructor)) static void prepareReads(void) {
  *(void**)&nextRead = dlsym(RTLD_NEXT, "read");
  *(void**)&nextReadAt = dlsym(RTLD_NEXT, "pread64");
  const char* past = getenv("VADERO_READ_FAILS_PAST");
  if (past != NULL) readFailsPast = atoll(past);
  resizeName = getenv("VADERO_RESIZE_NAME");
  const char* to = getenv("VADERO_RESIZE_TO");
  if (to != NULL) resizeTo = atoll(to);
}

/* Resizes the file `fd` holds, by its path, if it is the one named and the first read. */
static void resizeOnce(int fd) {
  if (resizeName == NULL || __atomic_load_n(&resized, __ATOMIC_ACQUIRE)) return;
  pthread_mutex_lock(&resizing);
  char link[64];
  char path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (!resized && length > 0) {
    path[length] = '\0';
    if (strcmp(lastComponent(path), resizeName) == 0) {
      const int writable = nextOpenAt()(AT_FDCWD, path, O_WRONLY);
      if (writable < 0 || ftruncate(writable, resizeTo) != 0) abort();
      close(writable);
      __atomic_store_n(&resized, 1, __ATOMIC_RELEASE);
    }
  }
  pthread_mutex_unlock(&resizing);
}

/* Only a file with a name: the scratch files that hold blocks waiting for their turn have
 * none, and are read at their offsets too. */
static int readFailsAt(int fd, off_t at) {
  if (readFailsPast < 0) return 0;
  struct stat st;
  return at >= readFailsPast && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 0;
}

static int readFails(int fd) { return readFailsAt(fd, lseek(fd, 0, SEEK_CUR)); }

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  resizeOnce(fd);
  if (readFailsAt(fd, offset)) {
    errno = EIO;
    return -1;
  }
  return nextReadAt(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  return pread64(fd, buffer, size, offset);
}

/* What _FORTIFY_SOURCE makes of positioned reads into a buffer of known size. */
ssize_t __pread64_chk(int fd, void* buffer, size_t size, off_t offset, size_t bufferSize) {
  (void)bufferSize;
  return pread64(fd, buffer, size, offset);
}

ssize_t __pread_chk(int fd, void* buffer, size_t size, off_t offset, size_t bufferSize) {
  (void)bufferSize;
  return pread64(fd, buffer, size, offset);
}

ssize_t read(int fd, void* buffer, size_t size) {
  if (readFails(fd)) {
    errno = EIO;
    return -1;
  }
  return nextRead(fd, buffer, size);
}

/* What _FORTIFY_SOURCE makes of a read into a buffer of known size. */
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t bufferSize) {
  (void)bufferSize;
  return read(fd, buffer, size);
}
