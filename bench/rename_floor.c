/* The rename floor: the moves a rename run made, made again with nothing else around them, in a
 * fresh copy of the folder it renamed. What a rename of one folder cannot go below: the folder's
 * listing (names only, no look-up), and for each file of it, in the listing's order, the journal's
 * intend line written, the no-replace move, and the move's own line written, each line one write
 * to the journal opened for appending.
 *
 *   bench_rename_floor JOURNAL
 *
 * JOURNAL is the move journal (SMSMoves.txt) of the run whose moves are made again (it is only
 * read): its folders made (mkdir records) are made first, with their two lines, and every move
 * record gives one file's target. The names come from the listing of the current folder; a
 * listed name the journal does not move stays. The lines written are the journal's own, into
 * SMSMoves.txt of the current folder.
 *
 * Prints the moves made. Exit status 1 on a usage error, a journal that cannot be read, a move
 * that fails, or a move of the journal whose file the listing did not show. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

struct move {
  char* from;         /* the file's name, unquoted */
  char* to;           /* its target, unquoted */
  const char* intend; /* the intend line, with its newline */
  size_t intend_len;
  const char* done; /* the move line, with its newline */
  size_t done_len;
};

/* Unquotes the field at *p (a '"' ... '"' with \\ \" \n \r \t \xHH escapes) into a new string;
 * *p is left after the closing quote. NULL when the field is malformed. */
static char* unquote(const char** p, const char* end) {
  const char* s = *p;
  if (s >= end || *s != '"') return NULL;
  ++s;
  char* out = malloc((size_t)(end - s) + 1);
  size_t n = 0;
  while (s < end && *s != '"') {
    if (*s != '\\') {
      out[n++] = *s++;
      continue;
    }
    if (++s >= end) break;
    char e = *s++;
    if (e == 'n') {
      out[n++] = '\n';
    } else if (e == 'r') {
      out[n++] = '\r';
    } else if (e == 't') {
      out[n++] = '\t';
    } else if (e == 'x' && end - s >= 2) {
      char hex[3] = {s[0], s[1], 0};
      out[n++] = (char)strtol(hex, NULL, 16);
      s += 2;
    } else {
      out[n++] = e;
    }
  }
  if (s >= end) {
    free(out);
    return NULL;
  }
  out[n] = 0;
  *p = s + 1;
  return out;
}

static uint64_t hash_of(const char* s) {
  uint64_t h = 1469598103934665603ull;
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211ull;
  return h;
}

static void write_line(int fd, const char* line, size_t len) {
  if (write(fd, line, len) != (ssize_t)len) {
    perror("SMSMoves.txt");
    exit(1);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: bench_rename_floor JOURNAL\n");
    return 1;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 1;
  }
  size_t cap = 1 << 20, size = 0;
  char* text = malloc(cap);
  for (size_t got; (got = fread(text + size, 1, cap - size, f)) > 0;) {
    size += got;
    if (size == cap) text = realloc(text, cap *= 2);
  }
  fclose(f);

  /* The journal's lines: its first run line, the folders made, and the moves. */
  size_t moves_cap = 1024, moves = 0;
  struct move* move = malloc(moves_cap * sizeof *move);
  const char *run_line = NULL, *previous = NULL;
  size_t run_len = 0, previous_len = 0;
  int journal_fd = open("SMSMoves.txt", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (journal_fd < 0) {
    perror("SMSMoves.txt");
    return 1;
  }
  for (const char* line = text; line < text + size;) {
    const char* nl = memchr(line, '\n', (size_t)(text + size - line));
    const char* end = nl != NULL ? nl + 1 : text + size;
    const size_t len = (size_t)(end - line);
    if (run_line == NULL && strncmp(line, "run ", 4) == 0) {
      run_line = line;
      run_len = len;
      write_line(journal_fd, run_line, run_len);
    } else if (strncmp(line, "mkdir ", 6) == 0) {
      const char* p = line + 6;
      char* dir = unquote(&p, end);
      if (dir == NULL) {
        fprintf(stderr, "%s: a malformed mkdir line\n", argv[1]);
        return 1;
      }
      /* Made now, as the run made it, between its two lines. */
      write_line(journal_fd, previous, previous_len);
      if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        perror(dir);
        return 1;
      }
      write_line(journal_fd, line, len);
      free(dir);
    } else if (strncmp(line, "move ", 5) == 0 && previous != NULL &&
               strncmp(previous, "intend move ", 12) == 0) {
      const char* p = line + 5;
      char* from = unquote(&p, end);
      if (from == NULL || *p++ != ' ') {
        fprintf(stderr, "%s: a malformed move line\n", argv[1]);
        return 1;
      }
      char* to = unquote(&p, end);
      if (to == NULL) {
        fprintf(stderr, "%s: a malformed move line\n", argv[1]);
        return 1;
      }
      if (moves == moves_cap) move = realloc(move, (moves_cap *= 2) * sizeof *move);
      move[moves++] = (struct move){from, to, previous, previous_len, line, len};
    }
    previous = line;
    previous_len = len;
    line = end;
  }
  if (run_line == NULL) {
    fprintf(stderr, "%s: no run in the journal\n", argv[1]);
    return 1;
  }

  /* Each move by its file's name (open addressing; the moves of one run never share one). */
  size_t slots = 16;
  while (slots < moves * 2) slots *= 2;
  int64_t* slot = malloc(slots * sizeof *slot);
  for (size_t i = 0; i < slots; ++i) slot[i] = -1;
  for (size_t i = 0; i < moves; ++i) {
    size_t s = hash_of(move[i].from) & (slots - 1);
    while (slot[s] >= 0) s = (s + 1) & (slots - 1);
    slot[s] = (int64_t)i;
  }

  /* The listing first, as the run lists the folder before its moves. */
  DIR* d = opendir(".");
  if (d == NULL) {
    perror(".");
    return 1;
  }
  size_t listed_cap = 1024, listed = 0;
  int64_t* order = malloc(listed_cap * sizeof *order);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    size_t s = hash_of(e->d_name) & (slots - 1);
    while (slot[s] >= 0 && strcmp(move[slot[s]].from, e->d_name) != 0) s = (s + 1) & (slots - 1);
    if (slot[s] < 0) continue;
    if (listed == listed_cap) order = realloc(order, (listed_cap *= 2) * sizeof *order);
    order[listed++] = slot[s];
  }
  closedir(d);
  if (listed != moves) {
    fprintf(stderr, "the listing shows %zu of the journal's %zu moves' files\n", listed, moves);
    return 1;
  }

  for (size_t i = 0; i < listed; ++i) {
    const struct move* m = &move[order[i]];
    write_line(journal_fd, m->intend, m->intend_len);
    if (renameat2(AT_FDCWD, m->from, AT_FDCWD, m->to, RENAME_NOREPLACE) != 0) {
      fprintf(stderr, "%s -> %s: %s\n", m->from, m->to, strerror(errno));
      return 1;
    }
    write_line(journal_fd, m->done, m->done_len);
  }
  close(journal_fd);
  printf("%zu moves\n", listed);
  return 0;
}
