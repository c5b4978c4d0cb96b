/* A program built against the installed library, as its users build theirs: prints one
 * file of an archive, looked up by its path.
 *   example <archive> <path> */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vadero/vadero.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int failed(vadero_status* status) {
  fprintf(stderr, "example: %s (code %d)\n", vadero_status_message(status),
          (int)vadero_status_code(status));
  vadero_status_free(status);
  return 1;
}

int main(int argc, char** argv) {
  vadero_archive* archive;
  vadero_entry file;
  vadero_status* status;
  size_t length = 0;
  char* contents;

#ifdef _WIN32
  /* The bytes as they are, no line end made CRLF. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 3) {
    fprintf(stderr, "usage: example <archive> <path>\n");
    return 2;
  }
  status = vadero_open_path(argv[1], VADERO_OPEN_STRICT, &archive);
  if (status != NULL) return failed(status);
  status = vadero_lookup(archive, argv[2], strlen(argv[2]), &file);
  if (status == NULL) {
    /* No buffer: the call says how large one must be. */
    status = vadero_read_file(archive, file, NULL, 0, &length);
    if (status != NULL && vadero_status_code(status) == VADERO_BUFFER_TOO_SMALL) {
      vadero_status_free(status);
      contents = malloc(length);
      status = contents ? vadero_read_file(archive, file, contents, length, &length) : NULL;
      if (status == NULL && contents != NULL) fwrite(contents, 1, length, stdout);
      free(contents);
    }
  }
  vadero_close(archive);
  return status != NULL ? failed(status) : 0;
}
