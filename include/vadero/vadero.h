/* libvadero: reads RAZOZOZU archives, treating every one as hostile input.
 *
 * An archive is opened once (its header and whole table read and checked),
 * then its entries are addressed by index, looked up by path, and its files
 * read whole or as streams. Every call that can fail returns a status: NULL
 * for success, otherwise one the caller frees with vadero_status_free. One
 * open archive may be read from any number of threads at once. The manual
 * page libvadero(3) tells every call's rules. */
#ifndef VADERO_VADERO_H
#define VADERO_VADERO_H

#include <stddef.h>
#include <stdint.h>

#if defined(VADERO_STATIC)
#define VADERO_API
#elif defined(_WIN32)
#if defined(VADERO_BUILDING)
#define VADERO_API __declspec(dllexport)
#else
#define VADERO_API __declspec(dllimport)
#endif
#else
#define VADERO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- statuses ------------------------------------------------------------ */

/* What went wrong; the numbers never change. */
typedef enum vadero_code {
  VADERO_OK = 0,
  VADERO_OUT_OF_MEMORY = 1,
  VADERO_INVALID_ARGUMENT = 2, /* a null pointer, an index out of range, the wrong kind */
  VADERO_NOT_FOUND = 3,        /* no usable entry has that path */
  VADERO_BUFFER_TOO_SMALL = 4, /* the length needed is given back */
  VADERO_CANNOT_OPEN = 5,      /* the path, descriptor or handle is no regular file to read */
  VADERO_READ_FAILED = 6,      /* the system could not read the archive */
  VADERO_INTERNAL = 7,         /* a fault of the library's own */
  VADERO_STOPPED = 8,          /* the caller's callback asked to stop */

  VADERO_NOT_AN_ARCHIVE = 10,  /* too short, or no magic */
  VADERO_BAD_HEADER = 11,      /* the table offset lies inside the header or past the end */
  VADERO_HEADER_NOT_ZERO = 12, /* bytes 16 to 19 of the header are not zero */
  VADERO_BAD_TABLE = 13,       /* the table is cut short, has a record of no known type,
                                  misses entries, or bytes follow it */

  VADERO_REFUSED_NAME = 20,   /* a name no file system takes: empty, ".", "..", "/", NUL */
  VADERO_DUPLICATE_NAME = 21, /* its directory already holds an entry of that name */
  VADERO_INSIDE_REFUSED = 22, /* below a directory that is refused */

  VADERO_BLOCK_OUTSIDE = 30,  /* the block lies outside the data region */
  VADERO_BLOCK_OVERLAPS = 31, /* the block overlaps another entry's block */
  VADERO_BLOCK_SHORT = 32,    /* the block is shorter than its size prefix */
  VADERO_BLOCK_PAST_END = 33, /* the block runs past the end of the archive */
  VADERO_BAD_STREAM = 34,     /* not one zlib stream ending at the block's end, or its
                                 Adler-32 does not hold */
  VADERO_WRONG_SIZE = 35,     /* it inflates to more or less than its size prefix */

  VADERO_NOT_SOUND = 40, /* the test found problems */
  VADERO_PROBLEM = 41    /* one problem the test found */
} vadero_code;

typedef struct vadero_status vadero_status;

VADERO_API vadero_code vadero_status_code(const vadero_status* status);
/* The whole message in English: "path: reason", or the reason alone for
 * what concerns the archive as a whole. */
VADERO_API const char* vadero_status_message(const vadero_status* status);
/* The entry's path, a directory's ending in '/'; "" when none is concerned. */
VADERO_API const char* vadero_status_path(const vadero_status* status);
/* What is wrong, without the path. */
VADERO_API const char* vadero_status_reason(const vadero_status* status);
VADERO_API void vadero_status_free(vadero_status* status);

/* --- opening ------------------------------------------------------------- */

typedef struct vadero_archive vadero_archive;

/* Fail to open when the table has any problem (vadero_table_problem), and
 * when bytes 16 to 19 of the header are not zero. */
#define VADERO_OPEN_STRICT 1u

VADERO_API vadero_status* vadero_open_path(const char* path, unsigned flags,
                                           vadero_archive** archive);
#ifdef _WIN32
/* The handle is duplicated: the caller may close its own once this returns. */
VADERO_API vadero_status* vadero_open_handle(void* handle, unsigned flags,
                                             vadero_archive** archive);
#else
/* The descriptor is duplicated: the caller may close its own once this returns. */
VADERO_API vadero_status* vadero_open_descriptor(int descriptor, unsigned flags,
                                                 vadero_archive** archive);
#endif
/* The bytes stay the caller's and must outlast the archive. */
VADERO_API vadero_status* vadero_open_memory(const void* bytes, size_t size, unsigned flags,
                                             vadero_archive** archive);
/* Null is allowed. No stream of the archive may outlive it. */
VADERO_API void vadero_close(vadero_archive* archive);

/* The table's problems, in table order: what made the table end early, or
 * follows it, and a header whose bytes 16 to 19 are not zero. */
VADERO_API size_t vadero_table_problem_count(const vadero_archive* archive);
VADERO_API vadero_status* vadero_table_problem(const vadero_archive* archive, size_t index);

/* --- entries ------------------------------------------------------------- */

/* An entry's index: its place in the table, 0 for the first record. */
typedef uint32_t vadero_entry;
/* The root, which has no record of its own. */
#define VADERO_ROOT ((vadero_entry)0xFFFFFFFFu)
/* No entry: past the last child, or the root's parent. */
#define VADERO_NO_ENTRY ((vadero_entry)0xFFFFFFFEu)

typedef enum vadero_kind {
  VADERO_KIND_NONE = 0, /* not an entry */
  VADERO_KIND_FILE = 1,
  VADERO_KIND_DIRECTORY = 2
} vadero_kind;

/* The records read, every one (refused or not). */
VADERO_API uint32_t vadero_entry_count(const vadero_archive* archive);
/* The first child of a directory or of VADERO_ROOT, and the next child of
 * the same directory in table order; VADERO_NO_ENTRY once there is none. */
VADERO_API vadero_entry vadero_first_child(const vadero_archive* archive, vadero_entry directory);
VADERO_API vadero_entry vadero_next_sibling(const vadero_archive* archive, vadero_entry entry);
/* VADERO_ROOT for an entry in the root. */
VADERO_API vadero_entry vadero_parent(const vadero_archive* archive, vadero_entry entry);
/* 0 for an entry in the root. */
VADERO_API uint32_t vadero_entry_depth(const vadero_archive* archive, vadero_entry entry);
VADERO_API vadero_kind vadero_entry_kind(const vadero_archive* archive, vadero_entry entry);
/* The name as the record holds it, NUL-terminated (a refused name may hold
 * a NUL byte of its own: `length` then tells its end); "" for no entry. */
VADERO_API const char* vadero_entry_name(const vadero_archive* archive, vadero_entry entry,
                                         size_t* length);
/* The names from the root down joined by '/', NUL-terminated, into the
 * buffer; *length is the path's length without the NUL, also when the
 * buffer is too small (VADERO_BUFFER_TOO_SMALL). */
VADERO_API vadero_status* vadero_entry_path(const vadero_archive* archive, vadero_entry entry,
                                            char* buffer, size_t capacity, size_t* length);
/* A file's block length as the table gives it (size prefix included); 0
 * for a directory. */
VADERO_API uint64_t vadero_entry_stored_size(const vadero_archive* archive, vadero_entry entry);
/* Why the entry may not be used, from the table alone, or NULL: a refused
 * name or one below it, and for a file a block outside the data region or
 * shorter than its size prefix (what `unvadero -l` reports). A block that
 * overlaps another's is told by the reads. */
VADERO_API vadero_status* vadero_entry_problem(const vadero_archive* archive, vadero_entry entry);
/* The file's size, its block's size prefix: 4 bytes are read, and more
 * ahead where the block follows the one asked about last. */
VADERO_API vadero_status* vadero_file_size(vadero_archive* archive, vadero_entry file,
                                           uint64_t* size);

/* The usable entry at this path ("data/levels/zone1.bin", no leading,
 * trailing or doubled '/'), in constant expected time. */
VADERO_API vadero_status* vadero_lookup(const vadero_archive* archive, const char* path,
                                        size_t length, vadero_entry* entry);

/* --- reading ------------------------------------------------------------- */

/* The file's contents, checked whole, into the buffer; *length is its size,
 * also when the buffer is too small (VADERO_BUFFER_TOO_SMALL). On any other
 * failure the buffer's contents are unspecified. */
VADERO_API vadero_status* vadero_read_file(vadero_archive* archive, vadero_entry file, void* buffer,
                                           size_t capacity, size_t* length);

/* Takes the next `length` bytes of a file (never 0); returns 0 to go on,
 * anything else to stop the read. */
typedef int vadero_write_fn(void* context, const void* bytes, size_t length);

/* The file's contents, checked whole, handed to `write` in pieces as they
 * are inflated, the memory used bounded whatever the file's size; the
 * checks are those of vadero_read_file, and bytes handed over before a
 * failure came from a block that is not sound. VADERO_STOPPED when `write`
 * stopped it. */
VADERO_API vadero_status* vadero_read_file_to(vadero_archive* archive, vadero_entry file,
                                              vadero_write_fn* write, void* context);

typedef struct vadero_stream vadero_stream;

VADERO_API vadero_status* vadero_stream_open(vadero_archive* archive, vadero_entry file,
                                             vadero_stream** stream);
/* Up to `capacity` bytes, fewer only at the end; *length is 0 at the end,
 * once the whole block has been checked. A failure stays: each later read
 * gives it again. */
VADERO_API vadero_status* vadero_stream_read(vadero_stream* stream, void* buffer, size_t capacity,
                                             size_t* length);
/* Null is allowed. */
VADERO_API void vadero_stream_close(vadero_stream* stream);

/* --- testing ------------------------------------------------------------- */

/* What the test tells of its work: first, on slot 0, the archive's totals,
 * then block by block for each thread it inflates on, `slot` telling the
 * threads apart (below threads + 1, or 1 for 0 or 1 thread), each slot told
 * of one block at a time. */
typedef enum vadero_progress_event {
  VADERO_TOTAL_FILES = 0,   /* `count`: the file records in the table */
  VADERO_TOTAL_BYTES = 1,   /* `count`: their blocks' lengths added up */
  VADERO_BLOCK_STARTED = 2, /* a block of `count` bytes (its length in the archive) */
  VADERO_BLOCK_READ = 3,    /* `count` more of the block's bytes are read */
  VADERO_BLOCK_FINISHED = 4 /* done with the block, sound or not; `count` is 0 */
} vadero_progress_event;
/* Never called twice at once. */
typedef void vadero_progress_fn(void* context, unsigned slot, vadero_progress_event event,
                                uint64_t count);
/* One problem, in table order; the status is the library's, valid for the call. */
typedef void vadero_problem_fn(void* context, const vadero_status* problem);

/* Checks everything in the archive: the header, every block in table order
 * from the end of the header to the table, every stream, every name and
 * count, the table ending at the end of the file. Blocks are inflated on
 * `threads` threads (0 or 1: the calling thread alone; at most 256). NULL when sound;
 * VADERO_NOT_SOUND after the problems were each told to `problem`. Either
 * callback may be null. */
VADERO_API vadero_status* vadero_test(vadero_archive* archive, unsigned threads,
                                      vadero_progress_fn* progress, vadero_problem_fn* problem,
                                      void* context);

/* The same test of the archive at `path`, not opened first: its table is
 * read as it is checked, so that the memory taken does not grow with the
 * table as an open archive's does. A header that leads to no table is the
 * one problem found; VADERO_CANNOT_OPEN when the path is no regular file
 * to read. */
VADERO_API vadero_status* vadero_test_path(const char* path, unsigned threads,
                                           vadero_progress_fn* progress, vadero_problem_fn* problem,
                                           void* context);

/* The library's version, as "0.0.1.0". */
VADERO_API const char* vadero_version(void);

#ifdef __cplusplus
}
#endif

#endif
